/*
 * Checks the replacement with a table of input and expected output pairs, then with two single
 * calls about extra keys. Rows whose two texts are equal show what must pass through untouched.
 */
#include "platform/base/personal_data.h"

#include <gtest/gtest.h>

namespace platform::base {
namespace {

TEST(WithoutPersonalData, NamesMailAndNetworkAddressesShowAsPresent) {
  struct Case {
    const char* what;
    const char* text;
    const char* kept;
  };
  const Case cases[] = {
      {"the account",
       R"(user {"email":"ann@example.org","full_name":"Ann Lee","user_id":"u-17","referral_link":"https://r/1"})",
       R"(user {"email":"<present>","full_name":"<present>","user_id":"<present>","referral_link":"https://r/1"})"},
      {"spaced, escaped, empty", R"({"full_name" : "Ann \"A\" Lee", "email": "", "username":"ann"})",
       R"({"full_name" : "<present>", "email": "", "username":"<present>"})"},
      {"the host report", R"(params:["system_info",{"system_mac_addr":"3c:22:fb:01:02:03","cpu_cores":8}])",
       R"(params:["system_info",{"system_mac_addr":"<present>","cpu_cores":8}])"},
      {"a personal key whose value is no text", R"({"user_id":17,"email":null})", R"({"user_id":17,"email":null})"},
      {"a MAC address in a sentence", "Host: 3C-22-FB-0A-0B-0C up", "Host: <MAC address> up"},
      {"an e-mail address in a sentence", "mail to ann.lee+cam@mail.example.co.uk, please",
       "mail to <e-mail address>, please"},
      {"an RPC line", "id:18446744073709551615 method:uvc.set params:[\"zoom\",150] at 12:34:56",
       "id:18446744073709551615 method:uvc.set params:[\"zoom\",150] at 12:34:56"},
      {"look-alikes", "a@b, x@y.1, @example.org, 3c:22:fb:01:02, 3c:22:fb:01:02:03:04, fe80::3c22:fbff:fe01:203",
       "a@b, x@y.1, @example.org, 3c:22:fb:01:02, 3c:22:fb:01:02:03:04, fe80::3c22:fbff:fe01:203"},
      {"an unclosed text", R"({"full_name":"Ann)", R"({"full_name":"Ann)"},
  };
  for (const Case& c : cases) {
    // Names the failing row in the output, as the expectation is the same line for all rows.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WithoutPersonalData(c.text), c.kept);
  }
  // "name" is not a built-in key, so its value is hidden only when the caller passes it; the next
  // call, without it, keeps the value.
  EXPECT_EQ(WithoutPersonalData(R"({"name":"Ann Lee","position":"BR"})", {"name"}),
            R"({"name":"<present>","position":"BR"})");
  EXPECT_EQ(WithoutPersonalData(R"({"name":"Tessik Camera - Raw"})"), R"({"name":"Tessik Camera - Raw"})");
}

}  // namespace
}  // namespace platform::base
