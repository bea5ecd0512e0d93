// Users as the census names them: a uid's name from the password database
// (getpwuid_r), or its digits where it has none, and the uid a --user word
// names. A census asks for the same few users again and again, so names are
// kept in a small cache that lives as long as one census; a user renamed
// meanwhile is seen by the next one.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The names one census has looked up so far, uid and name.
struct UserNames {
    std::vector<std::pair<long long, std::string>> known;
};

// The name of uid in the password database, or uid in decimal digits when
// it has none; looked up once per cache. The reference holds until the
// next lookup.
const std::string& user_name(UserNames& cache, long long uid);

// The uid a --user word names: a user in the password database, else a
// word of decimal digits taken as the uid itself. False for anything else.
bool find_user_id(const std::string& word, long long& uid);
