// The fixed failures of relaycrypto. Callers compare them by identity (Error::Is); an error of
// the platform (random source, cipher set-up, stream reads) is returned unchanged instead.
//
// Thread safety: constants only.
#pragma once

#include "base/error.h"

namespace zuvi::relaycrypto {

inline const base::ErrorKind kErrInvalidOrigin{"relaycrypto: invalid relay origin"};
inline const base::ErrorKind kErrInvalidInput{"relaycrypto: invalid input"};
inline const base::ErrorKind kErrInvalidKey{"relaycrypto: invalid public or private key"};
inline const base::ErrorKind kErrInvalidSignature{"relaycrypto: invalid signature"};
inline const base::ErrorKind kErrInvalidEnvelope{"relaycrypto: invalid envelope"};
inline const base::ErrorKind kErrEnvelopeTime{
    "relaycrypto: envelope expired or invalid timestamps"};
inline const base::ErrorKind kErrDecryption{"relaycrypto: decryption failed"};
inline const base::ErrorKind kErrChunkHashMismatch{"relaycrypto: chunk hash mismatch"};

}  // namespace zuvi::relaycrypto
