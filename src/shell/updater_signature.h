// Minisign-style Ed25519 signatures of update packages: the public key and
// signature texts, and the check of a file against them (the plain and the
// BLAKE2b-512 prehashed form, the key id, and the signed trusted comment).
// Used by the updater only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::shell {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the file's BLAKE2b-512 is signed, "Ed": the file itself
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// The key file's text (its comment line is optional) or only its base64 line.
Result<MinisignPublicKey> parse_public_key(std::string_view text);

// The four lines of a signature file.
Result<MinisignSignature> parse_signature(std::string_view text);

// Checks the file and the trusted comment against the key.
Status verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                   const std::filesystem::path& file);

}  // namespace app_lib::shell
