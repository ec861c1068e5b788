/*
 * Checks the trustCertificates event of the desktop URL-loading handler against a table of
 * messages, and checks that an event name it does not handle yields no value. For a handled event
 * a value comes back even when the request is refused; refusal shows only as a non-empty error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/desktop/URLLoadingEvents.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/URLLoad.h"

namespace {

using nlohmann::json;
using platform::desktop::handleURLLoadingEvent;

TEST(URLLoadingEventsTest, TrustCertificatesTakesAPemFileOnly) {
  platform::ScopedTestHome home;
  std::string pem = home.path() + "/ca.pem";
  std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  std::string other = home.path() + "/notes.txt";
  std::ofstream(other) << "no certificate here";
  struct Case {
    json message;
    json answer;  // null: refused
  };
  // A missing or null path answers trusted: false with no error. A relative path, a folder, a
  // missing file, a file that is not a certificate and a non-string path are all refused.
  const Case cases[] = {
      {{{"path", pem}}, {{"trusted", true}}},
      {json::object(), {{"trusted", false}}},
      {{{"path", nullptr}}, {{"trusted", false}}},
      {{{"path", "ca.pem"}}, nullptr},
      {{{"path", home.path()}}, nullptr},
      {{{"path", home.path() + "/missing.pem"}}, nullptr},
      {{{"path", other}}, nullptr},
      {{{"path", 7}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump());
    std::string error;
    auto extra = handleURLLoadingEvent("trustCertificates", c.message, error);
    ASSERT_TRUE(extra.has_value());
    if (c.answer.is_null()) {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(*extra, c.answer);
    }
  }
  std::string error;
  EXPECT_FALSE(handleURLLoadingEvent("push", json::object(), error).has_value());
  // Resets the shared URL-loading driver so that state left by this test does not reach later
  // tests.
  platform::URLLoadingDriver::reset();
}

}  // namespace
