#pragma once
// Broker passwords: kept in the system keyring; where no keyring service runs (a station without
// a desktop session), in a file that only this user may read, and the user is told so. Never in
// prb.ini, never in the event log.
//
// The calls wait for the keyring (it may ask the user to unlock it) while Qt events keep flowing:
// call them on the main thread of a program with a QCoreApplication.

#include <string>

#include "publish/publishSettings.h"

namespace pyrolog::publish {

class PasswordStore {
public:
    struct Outcome {
        bool ok = false;
        std::string password;
        std::string notice; // what the user should know (where it was kept, why not)
    };

    // The password file's folder: $PYROLOG_HOME when set, else the per-user settings folder.
    // With PYROLOG_NO_KEYRING set, the keyring is not asked (tests, stations that must not
    // prompt).
    PasswordStore();
    explicit PasswordStore(std::string folder, bool useKeyring = true);

    // "user@host:port": one password per broker user.
    static std::string account(const BrokerAddress& broker, const std::string& user);

    Outcome read(const std::string& account) const;
    Outcome store(const std::string& account, const std::string& password) const;
    void forget(const std::string& account) const;
    std::string fileName() const;

private:
    bool readFile(const std::string& account, std::string& password) const;
    bool writeFile(const std::string& account, const std::string* password,
                   std::string& error) const;

    std::string m_folder;
    bool m_useKeyring = true;
};

} // namespace pyrolog::publish
