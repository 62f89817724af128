/*
 * Parses minisign public keys and signatures from text and checks Ed25519 signatures over data in
 * memory or in a file. Parsing removes an optional outer base64 layer, splits the text into lines
 * and copies fields from fixed offsets. Checking compares key ids first, then verifies the
 * signature over the message or its BLAKE2b hash, and last the global signature that covers the
 * trusted comment. The first failure is returned, so success means that all three held.
 */
#include "main/minisign.h"

#include <fmt/format.h>

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace bv::minisign {

namespace {

// Two algorithm letters, an 8-byte key id and a 32-byte key make 42 bytes; a signature line has 64
// bytes in the last place, 74 in all.
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSigBytes = 2 + 8 + 64;
constexpr const char* kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix, so that what follows it is exactly the signed comment
// text.
constexpr const char* kTrusted = "trusted comment: ";
// Legacy signatures need the whole file in memory.
constexpr uint64_t kMaxLegacyBytes = 1ull << 30;

bool ready() {
  // The static makes the initialisation run once, even with several threads; sodium_init returns 1
  // when already done, which also counts as success.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The result points into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::string> base64(std::string_view text) {
  if (!ready()) return std::nullopt;
  // Four characters give three bytes, plus room for an incomplete group: a 56-character key line
  // gets 45 bytes for its 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder may stop early and still succeed, so the comparison with the
  // text's end is what rejects trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // With <=, text ending in a newline yields a last empty line, and empty text yields one empty
  // line.
  while (i <= text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view l = text.substr(i, j - i);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    i = j + 1;
  }
  return out;
}

// substr stops at the end of s, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

Result<PublicKey> key_from_line(std::string_view line) {
  auto bytes = base64(trim(line));
  // The length is tested before the bytes are indexed, and it also makes the fixed-size copies
  // below stay in range.
  if (!bytes || bytes->size() != kKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return Status::error("not a minisign public key");
  PublicKey k;
  std::memcpy(k.id.data(), bytes->data() + 2, 8);
  std::memcpy(k.key.data(), bytes->data() + 10, 32);
  return k;
}

// The key line of a key file's text.
Result<PublicKey> key_from_file_text(std::string_view text) {
  auto lines = lines_of(trim(text));
  if (lines.size() < 2 || !starts_with(lines[0], kUntrusted)) return Status::error("not a minisign public key file");
  return key_from_line(lines[1]);
}

bool verify_detached(const std::array<uint8_t, 64>& sig, const unsigned char* msg, size_t len, const PublicKey& key) {
  return crypto_sign_verify_detached(sig.data(), msg, len, key.key.data()) == 0;
}

Status check_global(const PublicKey& key, const Signature& sig) {
  // The signed bytes are the 64 raw signature bytes followed by the comment without its prefix, so
  // changing the stored comment in any way makes this check fail.
  std::string signed_text(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
  signed_text += sig.trusted_comment;
  if (!verify_detached(sig.global_sig, reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                       key))
    return Status::error("the trusted comment's signature does not match");
  return Status::ok();
}

// Runs before the verification calls, so the library is ready for them. The id only selects the
// key and gives a clearer message; the signature itself is the proof.
Status check_key(const PublicKey& key, const Signature& sig) {
  if (!ready()) return Status::error("no cryptographic library");
  if (sig.key_id != key.id)
    return Status::error("the signature was made with another key (key id " + key_id_hex(sig.key_id) +
                         ", the trusted key is " + key_id_hex(key.id) + ")");
  return Status::ok();
}

}  // namespace

// Accepts three forms: a whole key file, its bare key line, or a whole key file encoded once more
// in base64.
Result<PublicKey> parse_public_key(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return Status::error("no public key");
  if (starts_with(t, kUntrusted)) return key_from_file_text(t);
  // A bare key line is base64 too, so it is tried as a key before being decoded as a wrapped file.
  auto line = key_from_line(t);
  if (line) return line;
  auto decoded = base64(t);
  if (decoded && starts_with(*decoded, kUntrusted)) return key_from_file_text(*decoded);
  return Status::error("not a minisign public key");
}

Result<Signature> parse_signature(std::string_view text) {
  std::string_view t = trim(text);
  // Declared outside the block because t, and the lines cut from it, point into this string until
  // parsing ends.
  std::string decoded;
  if (!starts_with(t, kUntrusted)) {
    auto d = base64(t);
    if (!d || !starts_with(*d, kUntrusted)) return Status::error("not a minisign signature");
    decoded = std::move(*d);
    t = trim(decoded);
  }
  auto lines = lines_of(t);
  // Lines beyond the fourth are ignored.
  if (lines.size() < 4) return Status::error("a minisign signature has four lines");
  auto sig = base64(trim(lines[1]));
  if (!sig || sig->size() != kSigBytes) return Status::error("not a minisign signature line");
  Signature s;
  // The letter's case picks the mode: 'd' means the signature covers the file's bytes, 'D' that it
  // covers their hash.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
    s.prehashed = false;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
    s.prehashed = true;
  else
    return Status::error("unknown signature algorithm");
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.sig.data(), sig->data() + 10, 64);
  if (!starts_with(lines[2], kTrusted)) return Status::error("the signature has no trusted comment");
  s.trusted_comment = std::string(lines[2].substr(std::strlen(kTrusted)));
  auto global = base64(trim(lines[3]));
  if (!global || global->size() != 64) return Status::error("not a global signature line");
  std::memcpy(s.global_sig.data(), global->data(), 64);
  return s;
}

std::string key_id_hex(const std::array<uint8_t, 8>& id) {
  // Stored little-endian; printed as a number, as the signing tool prints it
  // in the key's comment (no leading zeros).
  uint64_t v = 0;
  // Byte 7 goes in first and ends up highest: an id of 01 02 followed by six zero bytes prints as
  // 201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | id[static_cast<size_t>(i)];
  return fmt::format("{:X}", v);
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view message) {
  if (Status st = check_key(key, sig); !st) return st;
  const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
  bool good;
  if (sig.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // An unkeyed 64-byte hash; verify_file must use the same length and no key, or the two would
    // disagree on one signature.
    crypto_generichash(digest, sizeof digest, msg, message.size(), nullptr, 0);
    good = verify_detached(sig.sig, digest, sizeof digest, key);
  } else {
    good = verify_detached(sig.sig, msg, message.size(), key);
  }
  if (!good) return Status::error("the signature does not match the file");
  // Reached only when the message matched, so a bad file is reported before a bad comment.
  return check_global(key, sig);
}

Status verify_file(const PublicKey& key, const Signature& sig, const std::string& path) {
  // Checked before the file is opened, so a signature by another key costs no reading.
  if (Status st = check_key(key, sig); !st) return st;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::error("cannot read " + path);
  if (!sig.prehashed) {
    in.seekg(0, std::ios::end);
    // A failed tellg gives -1, which becomes a huge unsigned value and is refused by the size
    // limit before anything is allocated.
    auto size = static_cast<uint64_t>(in.tellg());
    if (size > kMaxLegacyBytes) return Status::error("the file is too large for a legacy signature");
    in.seekg(0);
    std::string all(size, '\0');
    if (!in.read(all.data(), static_cast<std::streamsize>(size))) return Status::error("cannot read " + path);
    return verify(key, sig, all);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  // Hashes 64 KiB at a time, so memory use does not grow with the file. The last read usually
  // falls short and ends the loop, yet its gcount bytes are still hashed.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(in.gcount()));
  }
  // Reaching the end sets only the eof and fail bits; bad means a real read error, after which the
  // hash would cover just part of the file.
  if (in.bad()) return Status::error("cannot read " + path);
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  if (!verify_detached(sig.sig, digest, sizeof digest, key))
    return Status::error("the signature does not match the file");
  return check_global(key, sig);
}

}  // namespace bv::minisign
