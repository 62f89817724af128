// minisign public keys and signatures, verified with libsodium (Ed25519).
//
// A public key file is two lines: "untrusted comment: ..." and the Base64 of
// "Ed", the 8-byte key id and the 32-byte key. A signature file is four:
// an untrusted comment, the Base64 of the algorithm ("Ed": over the file
// itself; "ED": over the file's BLAKE2b-512 digest), the key id and the
// 64-byte signature, "trusted comment: " with its text, and the Base64 of
// the global signature over the signature bytes followed by that text.
//
// Threading: pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace bv::minisign {

struct PublicKey {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> sig{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_sig{};
};

// The key as the setting holds it: the Base64 of the whole key file, the key
// file's text, or its key line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// The signature file's text, or the Base64 of it.
Result<Signature> parse_signature(std::string_view text);

// The id as minisign prints it: upper-case hex digits without leading zeros.
std::string key_id_hex(const std::array<uint8_t, 8>& id);

// Checks, in this order, the key id, the signature of the message and the
// global signature of the trusted comment.
Status verify(const PublicKey& key, const Signature& sig, std::string_view message);

// The same for a file's contents, read in blocks for a prehashed signature.
Status verify_file(const PublicKey& key, const Signature& sig, const std::string& path);

}  // namespace bv::minisign
