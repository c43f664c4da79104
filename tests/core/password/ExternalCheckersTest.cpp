/*
 * Has openssl and Python's hashlib derive keys for freshly made records and compares them with the
 * stored ones. The first test takes the record apart with ParseRecord and compares the key itself,
 * while the second hands over the unparsed text, so the layout is checked too. Each is skipped
 * when its tool does not run.
 */
#include "core/password/PasswordRecord.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

// Other implementations of PBKDF2 check the records this one writes: the command-line tools of
// a Linux machine, run through the shell.
namespace cd::password {
namespace {

std::string Hex(const std::array<std::uint8_t, 32>& key) {
    std::string s;
    // Two hex digits and the terminating zero, so 0x0a gives "0a".
    char b[3];
    for (const auto k : key) {
        std::snprintf(b, sizeof b, "%02x", k);
        s += b;
    }
    return s;
}

TEST(PasswordRecord, AStandardImplementationVerifiesOurRecord) {
    if (std::system("openssl version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openssl command";
    const auto record = ParseRecord(MakeRecord("pa ss", 2000));
    ASSERT_TRUE(record);
    std::string salt;
    char b[3];
    for (const auto s : record->salt) {
        std::snprintf(b, sizeof b, "%02x", s);
        salt += b;
    }
    const std::string out = ::testing::TempDir() + "/kdf.txt";
    // The password holds a blank, so the quotes keep it one argument. Key length and count must
    // equal the record's own.
    const std::string command = "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'pass:pa ss' "
                                "-kdfopt hexsalt:" +
                                salt + " -kdfopt iter:2000 PBKDF2 > " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    std::string hex;
    // openssl prints pairs such as "3A:0F", which become "3a0f" as Hex writes them.
    for (const char c : line)
        if (c != ':')
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(hex, Hex(record->key));
}

TEST(PasswordRecord, PythonsHashlibVerifiesTheWholeRecord) {
    if (std::system("python3 -c 'import hashlib' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3";
    // The record text itself is handed over: tag, count, salt and key are read by the checker.
    const std::string record = MakeRecord("Zz 9~", 3000);
    // The record starts with '$', so split gives an empty first field, which [1:] drops.
    const std::string script =
        "import hashlib,sys\n"
        "tag,count,salt,key=sys.argv[1].split('$')[1:]\n"
        "ok=tag=='pbkdf2-sha256' and hashlib.pbkdf2_hmac('sha256',sys.argv[2].encode(),"
        "bytes.fromhex(salt),int(count)).hex()==key\n"
        "sys.exit(0 if ok else 1)\n";
    const std::string file = ::testing::TempDir() + "/verify_record.py";
    std::ofstream(file) << script;
    // Single quotes stop the shell from expanding the record's '$' signs.
    const std::string command = "python3 " + file + " '" + record + "' 'Zz 9~'";
    EXPECT_EQ(std::system(command.c_str()), 0) << record;
    const std::string wrong = "python3 " + file + " '" + record + "' 'zz 9~'";
    EXPECT_NE(std::system(wrong.c_str()), 0);
}

} // namespace
} // namespace cd::password
