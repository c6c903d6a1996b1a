// The device's long-term Ed25519 identity: the key file, device IDs, pairing fingerprints and the
// avatar features derived from them.
//
// Thread safety: an Identity never changes after it is made and may be shared between threads;
// every free function here is pure (apart from the random source and the file system in Open) and
// may run on any thread. Two processes creating the key in one directory at once would each write a
// different key: callers hold their data-directory lock while they call Open.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::identity {

inline const base::ErrorKind kErrNoIdentity{"no_identity"};
inline const base::ErrorKind kErrBadIdentityFile{"bad_identity_file"};
inline const base::ErrorKind kErrInvalidFingerprint{"invalid fingerprint"};
inline const base::ErrorKind kErrBadProof{"bad_proof"};
inline const base::ErrorKind kErrBadPairProof{"bad_pair_proof"};
inline const base::ErrorKind kErrUnsupportedVersion{"unsupported_version"};
inline const base::ErrorKind kErrIdentityConflict{"identity_conflict"};

inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

using PublicKey = std::array<uint8_t, kPublicKeySize>;
using Signature = std::array<uint8_t, kSignatureSize>;
using Digest = std::array<uint8_t, 32>;
using X25519PrivateKey = std::array<uint8_t, 32>;

// The name of the key file inside the identity directory, and its first line.
inline constexpr std::string_view kKeyFileName = "device.key";
inline constexpr std::string_view kKeyFileHeader = "ZUVI-ID1\n";

class Identity {
 public:
  // The RFC 8032 key pair of a 32-byte seed; any other length gives kErrBadIdentityFile.
  static base::Result<std::shared_ptr<const Identity>> FromSeed(std::span<const uint8_t> seed);

  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;
  ~Identity();  // wipes the private key

  // A copy of the public key.
  PublicKey Public() const;
  // The device ID of the public key.
  std::string DeviceID() const;

  // Handshake possession proof: Ed25519 over the proof label, the role byte and the transcript.
  Signature Prove(uint8_t role, const Digest& transcript) const;
  // Signature of an object record (see ObjectMsg in handshake.h); fails only for a name of 65536
  // bytes or more, whose length the record cannot carry.
  base::Result<Signature> SignObject(std::span<const uint8_t> name, uint64_t first, uint64_t second,
                                     const Digest& digest) const;

  // The X25519 private key that relay encryption uses, converted from the Ed25519 seed the way
  // libsodium converts it; its public key is the Montgomery form of Public().
  base::Result<X25519PrivateKey> RelayX25519Key() const;
  // Ed25519 over the relay label of each purpose followed by message.
  Signature SignRelayEnvelope(std::span<const uint8_t> message) const;
  Signature SignRelayAuth(std::span<const uint8_t> message) const;
  Signature SignRelayProfile(std::span<const uint8_t> message) const;

 private:
  Identity() = default;

  // Ed25519 over label followed by message. Private so that the device key only ever signs
  // messages that begin with one of the purpose labels.
  Signature Sign(std::string_view label, std::span<const uint8_t> message) const;

  // Seed (32 bytes) followed by the public key (32 bytes), as RFC 8032 libraries lay it out.
  std::array<uint8_t, 64> priv_{};
};

// The result of Open: the identity and whether this call created its key file.
struct Opened {
  std::shared_ptr<const Identity> identity;
  bool created = false;
};

// Loads the key from dir/device.key, or, with allow_create, creates dir (0700) and a new key file
// (0600, written atomically) when there is none. A damaged file is never replaced.
// Errors: kErrNoIdentity (no key, creation not allowed), kErrBadIdentityFile (a file or directory
// that is a link, irregular, or not a key), otherwise "identity: <cause>".
base::Result<Opened> Open(const std::filesystem::path& dir, bool allow_create);

// The content of a key file for seed: the header line, the Base64 seed and a line feed (54 bytes).
std::string KeyFileContent(std::span<const uint8_t> seed);

// 26 lower-case Base32 characters naming the device of public_key (any length is hashed).
std::string DeviceID(std::span<const uint8_t> public_key);

// Succeeds when public_key is exactly 32 bytes and names the device device_id; otherwise
// kErrIdentityConflict.
base::Status CheckID(std::span<const uint8_t> public_key, std::string_view device_id);

// The pairing fingerprint of two keys, the same for either argument order: 8 groups of 4 upper-case
// hexadecimal digits separated by spaces.
std::string Fingerprint(std::span<const uint8_t> a, std::span<const uint8_t> b);

// The 32 upper-case digits of a fingerprint written with any spacing and letter case, or
// kErrInvalidFingerprint.
base::Result<std::string> NormalizeFingerprint(std::string_view text);

// The six features of a device's cat avatar.
struct CatFeatures {
  uint8_t ears = 0;       // 0..3
  uint8_t eyes = 0;       // 0..3
  uint8_t mouth = 0;      // 0..3
  uint8_t tail = 0;       // 0..3
  uint8_t accessory = 0;  // 0..3
  uint8_t coat = 0;       // 0..7

  friend bool operator==(const CatFeatures&, const CatFeatures&) = default;
};

// The avatar of a peer from its fingerprint (any spacing and case), or kErrInvalidFingerprint.
base::Result<CatFeatures> CatFeaturesFromFingerprint(std::string_view fingerprint);
// The avatar of this device from its name; none for a name that is empty after trimming.
std::optional<CatFeatures> LocalAvatarCatFeatures(std::string_view device_name);

}  // namespace zuvi::identity
