// Makes and checks password records from files, so a record made by one build can be checked by
// the other:
//   password_record_tool make PASSWORD_FILE RECORD_FILE    writes a fresh record of the password
//   password_record_tool verify PASSWORD_FILE RECORD_FILE  exit 0 when it matches, 1 when not
// The password file holds the password's bytes exactly (no line end); exit 2 on any error.
#include "core/password/PasswordRecord.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace {

std::optional<std::string> ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const std::string action = argc == 4 ? argv[1] : "";
    if (action != "make" && action != "verify") {
        std::cerr << "usage: password_record_tool make|verify PASSWORD_FILE RECORD_FILE\n";
        return 2;
    }
    auto password = ReadAll(argv[2]);
    if (!password) {
        std::cerr << "password_record_tool: cannot read " << argv[2] << "\n";
        return 2;
    }
    try {
        if (action == "make") {
            std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
            out << cd::password::MakeRecord(*password);
            out.close();
            if (!out) {
                std::cerr << "password_record_tool: cannot write " << argv[3] << "\n";
                return 2;
            }
            return 0;
        }
        const auto record = ReadAll(argv[3]);
        if (!record || !cd::password::ParseRecord(*record)) {
            std::cerr << "password_record_tool: " << argv[3] << " holds no record\n";
            return 2;
        }
        return cd::password::Matches(*password, *record) ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "password_record_tool: " << e.what() << "\n";
        return 2;
    }
}
