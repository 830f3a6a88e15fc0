#include "platform/updater/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "base/os_error.h"

namespace parlavine::updater {
namespace {

constexpr const char* kNotSigned = "The update isn't signed";
constexpr const char* kBadSignature = "The update's signature doesn't match: the download may have been altered";
constexpr const char* kWrongKey = "The update was signed with a key this program doesn't trust";

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_sig{};
};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Result<PublicKey> read_public_key(std::string_view file) {
  std::vector<std::string_view> lines = lines_of(file);
  // The key line may stand alone (the form minisign -P takes) or follow its untrusted comment.
  std::string_view b64 = lines.empty() ? std::string_view() : lines.back();
  auto raw = decode_base64(b64);
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0)
    return make_error("The program's update key isn't a valid minisign public key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, k.key.size());
  return k;
}

Result<Signature> read_signature(std::string_view file) {
  std::vector<std::string_view> lines = lines_of(file);
  if (lines.empty()) return make_error(kNotSigned);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return make_error("The update's signature isn't a valid minisign signature");
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!sig || !global || sig->size() != 2 + 8 + crypto_sign_BYTES || global->size() != crypto_sign_BYTES)
    return make_error("The update's signature isn't a valid minisign signature");
  Signature s;
  if (sig->compare(0, 2, "ED") == 0)
    s.prehashed = true;
  else if (sig->compare(0, 2, "Ed") != 0)
    return make_error("The update's signature uses an unknown algorithm");
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.sig.data(), sig->data() + 10, s.sig.size());
  s.trusted_comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
  std::memcpy(s.global_sig.data(), global->data(), s.global_sig.size());
  return s;
}

// `feed` hands the signed bytes in pieces; it returns an error to stop.
using Feeder = std::function<Result<void>(const std::function<void(std::string_view)>&)>;

Result<void> verify(const Feeder& feed, std::string_view signature_file, std::string_view public_key_file) {
  if (sodium_init() < 0) return make_error("Couldn't check the update's signature: libsodium didn't start");
  PV_TRY(PublicKey key, read_public_key(public_key_file));
  if (signature_file.find_first_not_of(" \t\r\n") == std::string_view::npos) return make_error(kNotSigned);
  PV_TRY(Signature sig, read_signature(signature_file));
  if (sig.key_id != key.key_id) return make_error(kWrongKey);

  bool ok = false;
  if (sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    PV_TRY_VOID(feed([&](std::string_view piece) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    }));
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    ok = crypto_sign_verify_detached(sig.sig.data(), digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    std::string data;
    PV_TRY_VOID(feed([&](std::string_view piece) { data.append(piece); }));
    ok = crypto_sign_verify_detached(sig.sig.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data()) == 0;
  }
  if (!ok) return make_error(kBadSignature);

  std::string global(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_sig.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return make_error("The update's signature has an altered trusted comment");
  return {};
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (sodium_init() < 0) return make_error("libsodium didn't start");
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return make_error("The text isn't valid base64");
  out.resize(len);
  return out;
}

Result<void> verify_minisign(std::string_view data, std::string_view signature_file,
                             std::string_view public_key_file) {
  return verify(
      [data](const std::function<void(std::string_view)>& take) -> Result<void> {
        take(data);
        return {};
      },
      signature_file, public_key_file);
}

Result<void> verify_minisign_file(const std::filesystem::path& file, std::string_view signature_file,
                                  std::string_view public_key_file) {
  return verify(
      [&file](const std::function<void(std::string_view)>& take) -> Result<void> {
        std::ifstream in(file, std::ios::binary);
        if (!in) return make_error("Couldn't read the downloaded update", file.string());
        std::vector<char> buf(1 << 16);
        while (in) {
          in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
          if (in.gcount() > 0) take(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
        }
        if (in.bad()) return make_error("Couldn't read the downloaded update", file.string());
        return {};
      },
      signature_file, public_key_file);
}

}  // namespace parlavine::updater
