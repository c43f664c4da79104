#include "PasswordCommand.h"

#include "Counterctl.h"
#include "core/password/MachineStore.h"
#include "core/password/PasswordRecord.h"
#include "core/password/PasswordStore.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace cd::cli {

namespace {

// The dialog's entry fields take at most this many characters: a longer password could be set
// here but never typed there.
constexpr std::size_t kMaxPasswordChars = 10;

// A secret that is wiped however the command ends.
struct Secret {
    std::string text;
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { password::Wipe(text); }
};

// Wipes a secret held elsewhere (a read result) however the command ends; no copy is made.
struct WipeOnExit {
    std::string& secret;
    ~WipeOnExit() { password::Wipe(secret); }
};

// Characters as the dialog's entry field counts them; false when the bytes are not UTF-8 text
// or hold a control character, which that field cannot take either.
bool CountTypeableChars(std::string_view text, std::size_t& count) {
    count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (lead < 0x20 || lead == 0x7F)
            return false;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        else
            return false;
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        // Overlong forms, surrogates and code points past U+10FFFF.
        const auto second = length > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return false;
        // A character outside the basic plane is two units in the dialog's field.
        count += length == 4 ? 2 : 1;
        i += length;
    }
    return true;
}

bool Store(const MachineStore& store, std::string_view value, std::ostream& err) {
    std::string error;
    int errorNumber = 0;
    if (store.Write(kPasswordKeyPath, kPasswordValueName, value, error, &errorNumber))
        return true;
    err << "counterctl: the password was NOT stored (" << error
        << "). The old password still applies.";
    if (MachineStore::NeedsMoreRights(errorNumber))
        err << " " << MachineStore::kMoreRightsHint;
    err << "\n";
    return false;
}

int Set(const MachineStore& store, SecretSource& secrets, std::ostream& out, std::ostream& err) {
    Secret first;
    Secret second;
    std::string error;
    if (!secrets.ReadEntry("Password: ", first.text, error) ||
        !secrets.ReadEntry("Retype Password: ", second.text, error)) {
        err << "counterctl: " << error << "; nothing was stored\n";
        return kExitFailed;
    }
    if (first.text != second.text) {
        err << "counterctl: Two Passwords are different! Nothing was stored.\n";
        return kExitFailed;
    }
    std::size_t chars = 0;
    if (!CountTypeableChars(first.text, chars)) {
        err << "counterctl: the password holds a character the settings dialog cannot take "
               "(a control character or bytes that are not UTF-8 text); nothing was stored\n";
        return kExitFailed;
    }
    if (chars > kMaxPasswordChars) {
        err << "counterctl: a password has at most " << kMaxPasswordChars
            << " characters; nothing was stored\n";
        return kExitFailed;
    }
    Secret stored;
    try {
        stored.text = password::StoredFormOf(first.text);
    } catch (const std::exception& e) {
        err << "counterctl: the password was NOT stored (" << e.what() << ")\n";
        return kExitFailed;
    }
    if (!Store(store, stored.text, err))
        return kExitFailed;
    if (first.text.empty())
        out << "Password Set OK: it is empty, so no password is asked for.\n";
    else
        out << "Password Set OK\n";
    return kExitOk;
}

int Clear(const MachineStore& store, std::ostream& out, std::ostream& err) {
    // The empty value is what the dialog stores for an empty password: no password is set.
    if (!Store(store, "", err))
        return kExitFailed;
    out << "Password cleared: the guarded settings open without a password.\n";
    return kExitOk;
}

int Check(const MachineStore& store, SecretSource& secrets, std::ostream& out, std::ostream& err) {
    MachineStore::ReadResult stored = store.Read(kPasswordKeyPath, kPasswordValueName);
    const WipeOnExit wipeStored{stored.value};
    if (stored.status == MachineStore::ReadStatus::Unreadable) {
        err << "counterctl: the stored password cannot be read (" << stored.error << ")\n";
        return kExitFailed;
    }
    Secret entry;
    std::string error;
    if (!secrets.ReadEntry("Input Password: ", entry.text, error)) {
        err << "counterctl: " << error << "\n";
        return kExitFailed;
    }
    if (!password::Matches(entry.text, stored.value)) {
        err << "counterctl: Password Error\n";
        return kExitFailed;
    }
    out << "Password OK\n";
    return kExitOk;
}

} // namespace

int RunPassword(const std::vector<std::string>& args, const std::string& storeRoot,
                SecretSource& secrets, std::ostream& out, std::ostream& err) {
    const std::string action = args.empty() ? "" : args[0];
    if (args.size() != 1 || (action != "set" && action != "clear" && action != "check")) {
        err << "counterctl: 'password' takes one of set, clear, check, see --help\n";
        return kExitUsage;
    }
    const MachineStore store(storeRoot);
    if (action == "set")
        return Set(store, secrets, out, err);
    if (action == "clear")
        return Clear(store, out, err);
    return Check(store, secrets, out, err);
}

} // namespace cd::cli
