// What a log keeps of personal data: a line says that an account name, an
// e-mail address or a network address was there, never what it was.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform::base {

// `text` with personal data replaced:
//  - in JSON text, the string value of a member named "full_name", "email",
//    "user_id", "username" or "system_mac_addr" (or one of `more_keys`)
//    becomes "<present>"; an empty one stays "", which says that it is empty;
//  - anywhere, what is shaped like an e-mail address becomes "<e-mail address>"
//    and six hexadecimal pairs joined by ':' or '-' become "<MAC address>".
// Everything else is kept byte for byte.
std::string WithoutPersonalData(std::string_view text, std::initializer_list<std::string_view> more_keys = {});

}  // namespace platform::base
