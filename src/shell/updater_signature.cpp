// Minisign signature checks over OpenSSL's Ed25519 and BLAKE2b-512.
#include "shell/updater_signature.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "lib/base64.h"

namespace app_lib::shell {
namespace {

// Both blobs open with a two-byte algorithm tag and an eight-byte key id, so a signature decodes
// to 74 bytes and a key to 42. The offsets 2 and 10 in the parsers rest on this layout.
constexpr std::size_t kSignatureBlob = 2 + 8 + 64;
constexpr std::size_t kKeyBlob = 2 + 8 + 32;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The returned views point into `text`, which must outlive them. Blank lines are dropped and a
// trailing carriage return is cut, so CRLF files and extra newlines at the end don't upset the
// line count in parse_signature.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        // A last line without a newline ends here; otherwise `end + 1` would wrap to 0, nothing
        // would be removed and the loop would never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Copies exactly N bytes without looking at the length of `bytes`, so callers check the decoded
// size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Answers false both for a signature that doesn't match and for an OpenSSL failure, so an error
// can never pass as a match.
bool ed25519_verify(const MinisignPublicKey& key, const std::uint8_t* signature,
                    std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL then accepts
    // only the one-shot EVP_DigestVerify, which needs the message in one piece.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature, 64,
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// The bytes the file signature covers: the file, or its BLAKE2b-512.
Result<std::string> signed_message(const std::filesystem::path& file, bool prehashed) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot open {}", file.string());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (prehashed && (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1))
        return fail("BLAKE2b-512 is not available");
    // Filled only in the plain form, which therefore holds the entire file in memory; the
    // prehashed form keeps one chunk of 1 MiB at a time.
    std::string whole;
    std::vector<char> chunk(1 << 20);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        auto got = static_cast<std::size_t>(in.gcount());
        // The last read usually comes up short and sets the stream's fail bit, yet its bytes still
        // count. An empty file, or one that ends exactly on a chunk border, gets here with 0.
        if (got == 0) break;
        if (prehashed)
            EVP_DigestUpdate(ctx.get(), chunk.data(), got);
        else
            whole.append(chunk.data(), got);
    }
    // Reaching the end of the file also sets the fail bit, so only the bad bit tells a real read
    // error.
    if (in.bad()) return fail("cannot read {}", file.string());
    if (!prehashed) return whole;
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &size);
    digest.resize(size);
    return digest;
}

}  // namespace

Result<MinisignPublicKey> parse_public_key(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.empty()) return fail("empty public key");
    // Taking the last line makes the comment line above it optional.
    auto blob = base64::decode(lines.back());
    if (!blob || blob->size() != kKeyBlob || !blob->starts_with("Ed"))
        return fail("not a minisign Ed25519 public key");
    MinisignPublicKey key;
    copy_into(key.key_id, std::string_view(*blob).substr(2, 8));
    copy_into(key.key, std::string_view(*blob).substr(10, 32));
    return key;
}

Result<MinisignSignature> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    // The untrusted comment is checked for its prefix only and its text is not kept, as neither
    // signature covers it.
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(kTrustedPrefix))
        return fail("malformed signature");
    auto blob = base64::decode(lines[1]);
    auto global = base64::decode(lines[3]);
    if (!blob || blob->size() != kSignatureBlob || !global || global->size() != 64)
        return fail("malformed signature");
    MinisignSignature signature;
    // The tag's case decides the form: "ED" selects the digest, "Ed" the file's own bytes.
    if (blob->starts_with("ED"))
        signature.prehashed = true;
    else if (!blob->starts_with("Ed"))
        return fail("unsupported signature algorithm");
    copy_into(signature.key_id, std::string_view(*blob).substr(2, 8));
    copy_into(signature.signature, std::string_view(*blob).substr(10, 64));
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_into(signature.global_signature, *global);
    return signature;
}

Status verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                   const std::filesystem::path& file) {
    // Compared before the file is read, so a package signed with a different key gets its own
    // message instead of a mismatch.
    if (signature.key_id != key.key_id) return fail("signed with another key");
    auto message = signed_message(file, signature.prehashed);
    if (!message) return fail(message.error());
    if (!ed25519_verify(key, signature.signature.data(), *message))
        return fail("signature does not match the package");
    // The second signature covers the 64 raw bytes of the first, followed by the comment without
    // its prefix: a 20-byte comment makes an 84-byte message. This ties the comment to this one
    // file signature.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), 64);
    global += signature.trusted_comment;
    if (!ed25519_verify(key, signature.global_signature.data(), global))
        return fail("trusted comment signature does not match");
    return {};
}

}  // namespace app_lib::shell
