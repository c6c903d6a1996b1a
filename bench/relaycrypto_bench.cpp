// The relay chunk cipher against bare AES-256-GCM, same run, 1 MiB chunks: what the transfer's
// binding (nonce, associated data, chunk hash) costs on top of the cipher itself. The chunk hash
// (SHA-256 of the ciphertext, which the envelope signs and the receiver tests before opening) is
// timed alone too: sealing and opening cost about the cipher plus the hash. Sealing into a buffer
// kept from chunk to chunk is timed beside sealing into a new one, and a sealer kept for every
// chunk beside both.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/primitives.h"

namespace {

namespace rc = zuvi::relaycrypto;

constexpr size_t kChunk = 1 << 20;

rc::ChunkCipher Cipher() {
  return rc::NewChunkCipher(rc::Bytes(32, 7), "00112233445566778899aabbccddeeff", "sender",
                            "recipient", 4096)
      .value();
}

void BM_SealChunk(benchmark::State& state) {
  const rc::ChunkCipher c = Cipher();
  const rc::Bytes plain(kChunk, 0x5A);
  uint32_t i = 0;
  for (auto _ : state) {
    auto sealed = c.SealChunk(i++ % 4096, plain);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_SealChunk);

// 1 MiB chunks sealed by seal(index, plaintext, out) into one buffer the caller keeps.
template <typename Seal>
void SealIntoAKeptBuffer(benchmark::State& state, Seal seal) {
  const rc::Bytes plain(kChunk, 0x5A);
  rc::Bytes out(kChunk + rc::kGcmTagBytes);
  uint32_t i = 0;
  for (auto _ : state) {
    auto hash = seal(i++ % 4096, plain, out);
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

// The same chunks sealed into one buffer the caller keeps, as a send's chunk store does.
void BM_SealChunkInto(benchmark::State& state) {
  const rc::ChunkCipher c = Cipher();
  SealIntoAKeptBuffer(state, [&](uint32_t i, const rc::Bytes& plain, rc::Bytes& out) {
    return c.SealChunkInto(i, plain, out);
  });
}
BENCHMARK(BM_SealChunkInto);

// The same with one sealer kept for every chunk, as a send's sealing task seals: the key made
// ready once, each block of ciphertext hashed while it is in cache.
void BM_ChunkSealer(benchmark::State& state) {
  const rc::ChunkCipher c = Cipher();
  rc::ChunkSealer sealer = c.Sealer().value();
  SealIntoAKeptBuffer(state, [&](uint32_t i, const rc::Bytes& plain, rc::Bytes& out) {
    return sealer.SealInto(i, plain, out);
  });
}
BENCHMARK(BM_ChunkSealer);

void BM_OpenChunk(benchmark::State& state) {
  const rc::ChunkCipher c = Cipher();
  const rc::SealedChunk sealed = c.SealChunk(3, rc::Bytes(kChunk, 0x5A)).value();
  for (auto _ : state) {
    auto plain = c.OpenChunk(3, sealed.ciphertext, sealed.hash);
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_OpenChunk);

void BM_BareAesGcmSeal(benchmark::State& state) {
  const rc::Bytes key(32, 7), nonce(12, 1), plain(kChunk, 0x5A);
  for (auto _ : state) {
    auto sealed = rc::AesGcmSeal(key, nonce, {}, plain);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_BareAesGcmSeal);

void BM_BareAesGcmOpen(benchmark::State& state) {
  const rc::Bytes key(32, 7), nonce(12, 1);
  const rc::Bytes sealed = rc::AesGcmSeal(key, nonce, {}, rc::Bytes(kChunk, 0x5A)).value();
  for (auto _ : state) {
    auto plain = rc::AesGcmOpen(key, nonce, {}, sealed);
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_BareAesGcmOpen);

void BM_BareSha256(benchmark::State& state) {
  const rc::Bytes data(kChunk + 16, 0x5A);
  for (auto _ : state) {
    auto hash = rc::Sha256(data);
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_BareSha256);

}  // namespace

BENCHMARK_MAIN();
