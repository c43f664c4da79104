/*
 * Exercises the store on Windows against the real registry. RegistryStoreFixture gives each test a
 * root of its own in the current user's hive and reaches the same key through the plain registry
 * API: PutRaw plants values for the store to read, GetRaw shows what the store wrote. ReadOutcome
 * turns a read into one string, so tables of raw types and bytes can be compared with expected
 * texts. One test writes to the machine's hive and needs the rights for it; the tests of roots and
 * key paths create nothing.
 */
#include "core/password/MachineStore.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace cd {
namespace {

// Starts with a backslash, so it can be joined directly to a root.
constexpr const char* kKeyPath = "\\SOFTWARE\\Tallyvane\\SETWORD";

// Cuts each wide character to one char, which is right for ASCII only. It is used on key names
// made of fixed text, a process id and test names.
std::string Narrow(const std::wstring& wide) {
    return std::string(wide.begin(), wide.end());
}

// One key per test below the user's hive, removed before and after, so no test sees what another
// left and the machine's own store stays untouched.
struct RegistryStoreFixture : ::testing::Test {
    // The process id keeps two runs at the same time apart, the test name two tests of one run.
    // The slash of a parameterised name is replaced, so "WhatIsThereDecides/Dword" ends in
    // "WhatIsThereDecides_Dword".
    std::wstring base =
        L"Software\\CounterDisplayTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + [] {
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (char& c : name)
                if (c == '/')
                    c = '_';
            return std::wstring(name.begin(), name.end());
        }();
    // Members are initialised in the order of their declaration, so base has to stay above the
    // three that are built from it.
    std::string root = "HKEY_CURRENT_USER\\" + Narrow(base);
    // The same key as root plus kKeyPath, but without the hive's name, because the API takes the
    // hive as a handle. It has to change together with kKeyPath.
    std::wstring valueKey = base + L"\\SOFTWARE\\Tallyvane\\SETWORD";
    std::string location = root + "\\SOFTWARE\\Tallyvane\\SETWORD\\clockPW";

    // Usually there is nothing to delete. The call then returns an error code, which is ignored on
    // purpose.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str()); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str()); }

    // Puts a value of any type in place, as another program or a hand in regedit would.
    void PutRaw(DWORD type, const void* data, DWORD size) {
        // A failed ASSERT only leaves this helper; the calling test carries on and fails at its
        // own check.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, valueKey.c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // An EXPECT, so that the key is closed even when setting the value fails.
        EXPECT_EQ(RegSetValueExW(key, L"clockPW", 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The value as the registry holds it: its type and its bytes.
    std::pair<DWORD, std::vector<BYTE>> GetRaw() {
        DWORD type = REG_NONE;
        std::vector<BYTE> data(4096);
        DWORD size = static_cast<DWORD>(data.size());
        // Every type is accepted and nothing is expanded, so a REG_EXPAND_SZ would show up as
        // such. The size goes in as the buffer's 4096 bytes and comes back as the number of bytes
        // delivered.
        const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, valueKey.c_str(), L"clockPW",
                                            RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size);
        if (status != ERROR_SUCCESS)
            return {REG_NONE, {}};
        data.resize(size);
        return {type, data};
    }

    std::string ReadOutcome(const MachineStore& store) {
        const auto r = store.Read(kKeyPath, "clockPW");
        switch (r.status) {
        case MachineStore::ReadStatus::Missing:
            return "missing";
        case MachineStore::ReadStatus::Ok:
            return "value " + r.value;
        case MachineStore::ReadStatus::Unreadable:
            return r.error;
        }
        return "?";
    }
};

std::vector<BYTE> Utf16Bytes(const std::wstring& text, bool terminated) {
    const auto* begin = reinterpret_cast<const BYTE*>(text.c_str());
    // Counts bytes, not characters: L"ab" with its terminator gives (2 + 1) * 2 = 6. Reading one
    // unit past the text is allowed because c_str() ends in a zero.
    return {begin, begin + (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t)};
}

TEST_F(RegistryStoreFixture, WriteCreatesTheKeyAndReadsBack) {
    const MachineStore store(root);
    std::string error;
    ASSERT_TRUE(store.Write(kKeyPath, "clockPW", "$pbkdf2-sha256$1$x", error)) << error;
    EXPECT_EQ(ReadOutcome(store), "value $pbkdf2-sha256$1$x");
    const auto [type, data] = GetRaw();
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(data, Utf16Bytes(L"$pbkdf2-sha256$1$x", true));
    // Text outside ASCII is stored as the UTF-16 a Windows program reads, and comes back as the
    // same UTF-8.
    ASSERT_TRUE(store.Write(kKeyPath, "clockPW", "Z\xc3\xa4hler \xe2\x82\xac", error)) << error;
    EXPECT_EQ(ReadOutcome(store), "value Z\xc3\xa4hler \xe2\x82\xac");
    // Eleven bytes of UTF-8 become eight UTF-16 units: two bytes make the one unit U+00E4 and
    // three make U+20AC. With the terminator that is 18 bytes.
    EXPECT_EQ(GetRaw().second, Utf16Bytes(L"Z\u00e4hler \u20ac", true));
    // Clearing writes the empty string: the value is there, and empty.
    ASSERT_TRUE(store.Write(kKeyPath, "clockPW", "", error)) << error;
    EXPECT_EQ(ReadOutcome(store), "value ");
    EXPECT_EQ(GetRaw().first, static_cast<DWORD>(REG_SZ));
}

TEST_F(RegistryStoreFixture, MissingKeyOrValueIsMissingNotAnError) {
    const MachineStore store(root);
    EXPECT_EQ(ReadOutcome(store), "missing");
    HKEY key = nullptr;
    // Creates the key without a value through the API, as a write by the store would leave a value
    // there too.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, valueKey.c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadOutcome(store), "missing");
}

struct RawValue {
    const char* name;
    DWORD type;
    // The bytes exactly as they are stored; text is UTF-16 with the low byte first.
    std::vector<BYTE> data;
    const char* outcome; // "value ..." or the reason after the value's location
};

class RegistryReadTest : public RegistryStoreFixture,
                         public ::testing::WithParamInterface<RawValue> {};

// Only a string is a value; anything else at the value's name is unreadable, not "no password".
TEST_P(RegistryReadTest, WhatIsThereDecides) {
    PutRaw(GetParam().type, GetParam().data.data(), static_cast<DWORD>(GetParam().data.size()));
    const std::string outcome = GetParam().outcome;
    // A row that starts with "value " is already the full outcome. Any other row gives only the
    // reason, and the value's location is put before it.
    const std::string expected =
        outcome.starts_with("value ") ? outcome : location + ": " + outcome;
    EXPECT_EQ(ReadOutcome(MachineStore(root)), expected);
}

// The last row's bytes 0x00, 0xD8 are the unit 0xD800, the first half of a surrogate pair with no
// second half after it. It has no UTF-8 form, so the read must fail instead of returning altered
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryReadTest,
    ::testing::Values(
        RawValue{"Dword", REG_DWORD, {1, 0, 0, 0}, "holds REG_DWORD, not a string (REG_SZ)"},
        RawValue{
            "Qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, "holds REG_QWORD, not a string (REG_SZ)"},
        RawValue{"Binary",
                 REG_BINARY,
                 {'a', 0, 'b', 0, 0, 0},
                 "holds REG_BINARY, not a string (REG_SZ)"},
        // Expanding %VARIABLES% would make the stored record depend on the environment.
        RawValue{"ExpandString",
                 REG_EXPAND_SZ,
                 {'a', 0, 0, 0},
                 "holds REG_EXPAND_SZ, not a string (REG_SZ)"},
        RawValue{"MultiString",
                 REG_MULTI_SZ,
                 {'a', 0, 0, 0, 0, 0},
                 "holds REG_MULTI_SZ, not a string (REG_SZ)"},
        RawValue{"NoType", REG_NONE, {}, "holds REG_NONE, not a string (REG_SZ)"},
        // Nothing makes a REG_SZ end in exactly one terminator.
        RawValue{"StringWithoutTerminator", REG_SZ, {'a', 0, 'b', 0, 'c', 0}, "value abc"},
        RawValue{"StringWithSeveralTerminators", REG_SZ, {'a', 0, 'b', 0, 0, 0, 0, 0}, "value ab"},
        RawValue{"StringOfNoBytes", REG_SZ, {}, "value "},
        RawValue{"StringWithALoneSurrogate",
                 REG_SZ,
                 {'a', 0, 0x00, 0xD8, 0, 0},
                 "not valid text (a broken UTF-16 surrogate)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryStoreFixture, ValueAboveTheSizeCapIsUnreadable) {
    // 1048578 bytes is an even number, so the value is whole UTF-16 units and only its size can be
    // the reason for refusal. It is one unit above the limit.
    const std::vector<BYTE> big(1024 * 1024 + 2, 'a');
    PutRaw(REG_SZ, big.data(), static_cast<DWORD>(big.size()));
    EXPECT_EQ(ReadOutcome(MachineStore(root)), location + ": larger than 1048576 bytes");
}

TEST_F(RegistryStoreFixture, FailedWriteIsReportedWithItsCode) {
    // The registry refuses a lasting key below a volatile one: a write failure that needs no
    // rights taken away (Wine does not check a key's access list).
    HKEY key = nullptr;
    // The test's own base key is the volatile one, so creating SOFTWARE below it as a lasting key
    // is what fails.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_READ, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Closing the handle does not remove a volatile key, so it is still in the way when Write
    // runs. TearDown deletes it.
    RegCloseKey(key);
    std::string error;
    int errorNumber = 0;
    EXPECT_FALSE(MachineStore(root).Write(kKeyPath, "clockPW", "v", error, &errorNumber));
    // The message names the key, not the value, because creating the key failed. Of the text
    // behind it only the presence is checked; errorNumber pins down the cause.
    EXPECT_TRUE(error.starts_with(root + "\\SOFTWARE\\Tallyvane\\SETWORD: ")) << error;
    EXPECT_GT(error.size(), (root + "\\SOFTWARE\\Tallyvane\\SETWORD: ").size()) << error;
    EXPECT_EQ(errorNumber, ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_FALSE(MachineStore::NeedsMoreRights(errorNumber));
    EXPECT_EQ(ReadOutcome(MachineStore(root)), "missing");
}

TEST(RegistryStore, OnlyMissingRightsAskForAnAdministrator) {
    EXPECT_TRUE(MachineStore::NeedsMoreRights(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(MachineStore::NeedsMoreRights(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_FALSE(MachineStore::NeedsMoreRights(ERROR_FILE_NOT_FOUND));
    // An administrator would meet the same refusal, so the hint would mislead.
    EXPECT_FALSE(MachineStore::NeedsMoreRights(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_FALSE(MachineStore::NeedsMoreRights(0));
    EXPECT_STREQ(
        MachineStore::kMoreRightsHint,
        "Changing it needs an administrator: run the command again from a command prompt opened "
        "with \"Run as administrator\".");
}

// The programs use the machine's hive; its short name means the same.
TEST_F(RegistryStoreFixture, TheMachineHiveByEitherName) {
    std::string keyPath = "\\";
    keyPath += Narrow(base);
    // A store made without a root uses the machine's hive, and Location spells the hive out
    // whichever name or letter case was given.
    EXPECT_EQ(MachineStore().Location(keyPath, "v"), "HKEY_LOCAL_MACHINE" + keyPath + "\\v");
    EXPECT_EQ(MachineStore("hklm").Location(keyPath, "v"), "HKEY_LOCAL_MACHINE" + keyPath + "\\v");
    // The key path is appended to the root as it stands. The repeated Software is not merged.
    EXPECT_EQ(MachineStore("HKCU\\Software").Location(kKeyPath, "clockPW"),
              "HKEY_CURRENT_USER\\Software\\SOFTWARE\\Tallyvane\\SETWORD\\clockPW");
    std::string error;
    // Written through the default root and read back through the short name, which proves that
    // both reach the same key.
    ASSERT_TRUE(MachineStore().Write(keyPath, "v", "machine-wide", error)) << error;
    const auto read = MachineStore("HKLM").Read(keyPath, "v");
    // TearDown only clears the user's hive, so the key in the machine's hive is removed here,
    // before the checks and after the read has been kept.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());
    EXPECT_EQ(read.status, MachineStore::ReadStatus::Ok) << read.error;
    EXPECT_EQ(read.value, "machine-wide");
}

struct BadRoot {
    const char* name;
    const char* root;
};

class NotARegistryRoot : public ::testing::TestWithParam<BadRoot> {};

// A folder given where a registry key belongs (as a Linux habit would) is refused with a reason,
// never taken for an empty store.
TEST_P(NotARegistryRoot, IsUnreadableAndRefusesWrites) {
    // Construction takes any text. The root is only complained about when the store is used, in
    // the same words for a read and a write.
    const MachineStore store(GetParam().root);
    const std::string reason =
        std::string(GetParam().root) +
        ": not a registry key (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, optionally followed by "
        "a key below it)";
    const auto read = store.Read(kKeyPath, "clockPW");
    EXPECT_EQ(read.status, MachineStore::ReadStatus::Unreadable);
    EXPECT_EQ(read.error, reason);
    std::string error;
    // Starts at -1 so that the 0 below must come from Write. It says that no system call failed,
    // and NeedsMoreRights(0) is false, so no administrator hint follows.
    int errorNumber = -1;
    EXPECT_FALSE(store.Write(kKeyPath, "clockPW", "v", error, &errorNumber));
    EXPECT_EQ(error, reason);
    EXPECT_EQ(errorNumber, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotARegistryRoot,
                         ::testing::Values(BadRoot{"Folder", "C:\\ProgramData\\store"},
                                           BadRoot{"OtherHive", "HKEY_USERS\\x"},
                                           BadRoot{"Empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryStore, KeyPathsAreNameLists) {
    // Nothing is created under this root: Location only puts text together, and the write is
    // refused because of its key path.
    const MachineStore store("HKEY_CURRENT_USER\\Software\\CounterDisplayTests\\names");
    EXPECT_EQ(store.Location("\\A\\.\\B", "v"), "");
    EXPECT_EQ(store.Location("\\A\\..\\B", "v"), "");
    // The slash is refused in the value's name too, and an empty key path is no path at all.
    EXPECT_EQ(store.Location("\\A", "a/b"), "");
    EXPECT_EQ(store.Location("", "v"), "");
    std::string error;
    int errorNumber = -1;
    EXPECT_FALSE(store.Write("\\SOFTWARE\\..\\x", "clockPW", "v", error, &errorNumber));
    EXPECT_EQ(error, "invalid key path");
    EXPECT_EQ(errorNumber, 0);
    // The two directions differ: a read of an invalid key path is Missing, while a write is an
    // error with a reason.
    EXPECT_EQ(store.Read("\\A\\..", "v").status, MachineStore::ReadStatus::Missing);
}

} // namespace
} // namespace cd
