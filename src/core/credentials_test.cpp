// Credential entries over the test double: limits, error kinds and texts.
#include "core/credentials.h"

#include <gtest/gtest.h>

#include "platform/keyring/fake_keyring.h"

namespace parlavine {
namespace {

class Credentials : public ::testing::Test {
 protected:
  void SetUp() override { set_credential_keyring(fake_); }
  void TearDown() override { set_credential_keyring(nullptr); }
  CredentialEntry entry(const char* target) { return credential_entry(target).value(); }
  std::shared_ptr<keyring::FakeKeyring> fake_ = std::make_shared<keyring::FakeKeyring>();
};

TEST_F(Credentials, TextLimitCountsUtf16Units) {
  auto e = entry("byok-openai");
  ASSERT_TRUE(write_secret_text(e, "old").ok());
  std::string at_limit;
  for (int i = 0; i < 640; ++i) at_limit += "\U0001F600";  // 640 characters, 1280 UTF-16 units
  ASSERT_TRUE(write_secret_text(e, at_limit).ok());
  EXPECT_EQ(read_secret_text(e).value(), at_limit);
  auto over = write_secret_text(e, at_limit + "a");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, CredentialError::Kind::too_long);
  EXPECT_EQ(over.error().text, "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars");
  EXPECT_EQ(read_secret_text(e).value(), at_limit);  // what was there stays
}

TEST_F(Credentials, ByteLimitAndEmptyValues) {
  auto e = entry("calendar-microsoft-0");
  std::vector<std::uint8_t> blob(2560, 0xAB);
  ASSERT_TRUE(write_secret_bytes(e, blob).ok());
  EXPECT_EQ(read_secret_bytes(e).value(), blob);
  blob.push_back(0);
  EXPECT_EQ(write_secret_bytes(e, blob).error().text, "Value of 'secret' is longer than the platform limit of 2560 chars");
  auto t = entry("stt-groq");
  ASSERT_TRUE(write_secret_text(t, "").ok());
  auto empty = read_secret_text(t);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");
}

TEST_F(Credentials, AbsentIsToldApartFromFailures) {
  auto e = entry("zoho-recruit");
  EXPECT_TRUE(read_secret_text(e).error().absent());
  EXPECT_EQ(read_secret_bytes(e).error().text, "No matching credential found");
  EXPECT_TRUE(remove_secret(e).error().absent());
  ASSERT_TRUE(write_secret_text(e, "{}").ok());
  EXPECT_TRUE(remove_secret(e).ok());
  EXPECT_TRUE(read_secret_text(e).error().absent());

  fake_->fail_with(keyring::Failure{true, "Cannot create an item in a locked collection"});
  auto locked = write_secret_text(e, "x");
  EXPECT_EQ(locked.error().kind, CredentialError::Kind::no_access);
  EXPECT_EQ(locked.error().text, "Couldn't access platform storage: Cannot create an item in a locked collection");
  fake_->fail_with(keyring::Failure{false, "Something broke"});
  EXPECT_EQ(read_secret_text(e).error().text, "Platform failure: Something broke");
  EXPECT_EQ(remove_secret(e).error().kind, CredentialError::Kind::platform_failure);
}

TEST_F(Credentials, BytesThatAreNotUtf8AreBadText) {
  fake_->put(kCredentialService, "byok-glm", keyring::Secret{{'a', 0xFF, 'b'}, false});
  auto r = read_secret_text(entry("byok-glm"));
  EXPECT_EQ(r.error().kind, CredentialError::Kind::bad_text);
  EXPECT_EQ(r.error().text, "Password data is not valid UTF-8");
  EXPECT_EQ(read_secret_bytes(entry("byok-glm")).value().size(), 3u);
}

TEST_F(Credentials, EntryLimits) {
  EXPECT_TRUE(credential_entry(std::string(513, 't')).ok());
  EXPECT_EQ(credential_entry(std::string(514, 't')).error().text,
            "Value of 'user' is longer than the platform limit of 513 chars");
  auto e = credential_entry("byok-openai").value();
  EXPECT_EQ(e.service, "com.parlavine.app");
  EXPECT_EQ(fake_->size(), 0u);  // opening touches nothing
}

}  // namespace
}  // namespace parlavine
