// The password database may be files, LDAP or anything NSS is told to ask,
// so a lookup can be slow: each uid is asked once per census, and the
// reentrant calls keep the census free of the static buffers getpwuid uses.
#include "app/scan/user_names.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// The buffer size the system suggests for one entry, and a sane one where it has none.
std::size_t entry_buffer_size() {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    return suggested > 0 ? static_cast<std::size_t>(suggested) : std::size_t{1024};
}

// Looks the entry up with a buffer grown for as long as the database says it is too small.
template <typename Lookup>
bool look_up(Lookup&& lookup, std::string* name, long long* uid) {
    std::vector<char> buffer(entry_buffer_size());
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < std::size_t{1} << 20) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) return false;
        if (name != nullptr) *name = found->pw_name;
        if (uid != nullptr) *uid = static_cast<long long>(found->pw_uid);
        return true;
    }
}

} // namespace

const std::string& user_name(UserNames& cache, long long uid) {
    for (const auto& [known, name] : cache.known)
        if (known == uid) return name;
    std::string name;
    const auto by_uid = [uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return getpwuid_r(static_cast<uid_t>(uid), entry, buffer, size, found);
    };
    if (uid < 0 || !look_up(by_uid, &name, nullptr)) name = std::to_string(uid);
    return cache.known.emplace_back(uid, std::move(name)).second;
}

bool find_user_id(const std::string& word, long long& uid) {
    const auto by_name = [&word](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return getpwnam_r(word.c_str(), entry, buffer, size, found);
    };
    if (!word.empty() && look_up(by_name, nullptr, &uid)) return true;
    if (word.empty() || word.size() > 10 ||
        word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long number = std::stoll(word);
    if (number > static_cast<long long>(UINT_MAX) - 1) return false; // (uid_t)-1 names nobody
    uid = number;
    return true;
}
