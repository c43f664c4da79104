/*
 * Checks the exact JSON text of a status reply and of a scan. results::Status and results::Scan
 * build the values and results::Dump turns them into text, so a change in key order, spacing or
 * escaping fails here.
 */
#include "core/bus/Results.h"

#include <gtest/gtest.h>

namespace cd {
namespace {

TEST(Results, StatusKeepsTheReportsCountAndEveryReplyByte) {
    // In the second reply the count is still read from the fourth to sixth bytes, "123", without
    // the STA head. Its "5" is a separate literal because \x1b would otherwise take it in as
    // another hex digit.
    EXPECT_EQ(results::Dump(results::Status("STA120B,05", "05")),
              R"({"id":"05","count":"1.20","brightness":"75%","reply":"STA120B,05"})");
    // Bytes that are not UTF-8 are U+00NN, controls JSON's own escapes: ASCII out, always.
    EXPECT_EQ(
        results::Dump(results::Status(std::string("\"\\\n123\x7f\xe9\x1b"
                                                  "5",
                                                  10),
                                      "05")),
        R"({"id":"05","count":"1.23","brightness":"","reply":"\"\\\n123\u007f\u00e9\u001b5"})");
}

TEST(Results, ScanCountsAndBoardsInOneShape) {
    scan::Result r;
    r.total = 16;
    r.done = 9;
    r.elapsedMs = 2500;
    r.end = scan::End::Cancelled;
    r.boards.push_back({5, "STA042B,05", 42, "75%", 10, 1});
    r.boards.push_back({0x1A, "STA900E,1A", 900, "Automatic", 12, 3});
    // A garbled ID is listed apart and not counted in "answered", which stays 2.
    r.garbled = {0x0D};
    EXPECT_EQ(results::Dump(results::Scan(r)),
              R"({"ids":16,"done":9,"answered":2,"elapsed_ms":2500,"boards":[)"
              R"({"id":"05","count":"0.42","brightness":"75%","reply_ms":10,"attempts":1,)"
              R"("reply":"STA042B,05"},)"
              R"({"id":"1A","count":"9.00","brightness":"Automatic","reply_ms":12,"attempts":3,)"
              R"("reply":"STA900E,1A"}],"garbled":["0D"]})");
}

// Whatever a result carries (a payload's own bytes, a server's words), the text rule holds.
TEST(Results, DumpGivesEveryStringAndKeyUnderTheTextRule) {
    const nlohmann::json daemonStyle = {{"message", "a\xff\u00e4"}, {"k\xc3", {"\x80", 1}}};
    EXPECT_EQ(results::Dump(daemonStyle), R"({"k\u00c3":["\u0080",1],"message":"a\u00ff\u00e4"})");
}

} // namespace
} // namespace cd
