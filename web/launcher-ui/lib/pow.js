// Proof of work for the registration and password-recovery forms: find the
// first decimal nonce whose SHA-256 of "<form token>:<nonce>" starts with the
// asked number of zero bits. The digest is computed here, in plain script, so
// the same code runs in the launcher window, a browser and node.
(function (root, factory) {
  const OrvanePow = factory();
  if (typeof module === "object" && module.exports) module.exports = OrvanePow;
  else root.OrvanePow = OrvanePow;
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  const DEFAULT_LIMIT = 2 ** 26;
  const DIGEST_BITS = 256;

  const K = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
  ]);
  const INITIAL = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
  const w = new Uint32Array(64);

  // SHA-256 (FIPS 180-4) of a text taken as one byte per character (the low
  // 8 bits of each code unit); answers the digest as eight 32-bit words.
  function sha256Words(text) {
    const length = text.length;
    const blocks = Math.ceil((length + 9) / 64);
    const bytes = new Uint8Array(blocks * 64);
    for (let i = 0; i < length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
    bytes[length] = 0x80;
    const bitLength = length * 8;
    const end = bytes.length;
    bytes[end - 5] = Math.floor(bitLength / 2 ** 32) & 0xff;
    bytes[end - 4] = (bitLength >>> 24) & 0xff;
    bytes[end - 3] = (bitLength >>> 16) & 0xff;
    bytes[end - 2] = (bitLength >>> 8) & 0xff;
    bytes[end - 1] = bitLength & 0xff;

    const h = INITIAL.slice();
    for (let block = 0; block < end; block += 64) {
      for (let t = 0; t < 16; t++) {
        const o = block + t * 4;
        w[t] = (bytes[o] << 24) | (bytes[o + 1] << 16) | (bytes[o + 2] << 8) | bytes[o + 3];
      }
      for (let t = 16; t < 64; t++) {
        const a = w[t - 15], b = w[t - 2];
        const s0 = ((a >>> 7) | (a << 25)) ^ ((a >>> 18) | (a << 14)) ^ (a >>> 3);
        const s1 = ((b >>> 17) | (b << 15)) ^ ((b >>> 19) | (b << 13)) ^ (b >>> 10);
        w[t] = (w[t - 16] + s0 + w[t - 7] + s1) | 0;
      }
      let [a, b, c, d, e, f, g, k] = h;
      for (let t = 0; t < 64; t++) {
        const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
        const ch = (e & f) ^ (~e & g);
        const t1 = (k + S1 + ch + K[t] + w[t]) | 0;
        const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
        const maj = (a & b) ^ (a & c) ^ (b & c);
        const t2 = (S0 + maj) | 0;
        k = g; g = f; f = e; e = (d + t1) | 0;
        d = c; c = b; b = a; a = (t1 + t2) | 0;
      }
      h[0] = (h[0] + a) | 0; h[1] = (h[1] + b) | 0; h[2] = (h[2] + c) | 0; h[3] = (h[3] + d) | 0;
      h[4] = (h[4] + e) | 0; h[5] = (h[5] + f) | 0; h[6] = (h[6] + g) | 0; h[7] = (h[7] + k) | 0;
    }
    return h.map((x) => x >>> 0);
  }

  function sha256Hex(text) {
    return sha256Words(String(text)).map((x) => x.toString(16).padStart(8, "0")).join("");
  }

  // Leading zero bits of a digest given as big-endian 32-bit words.
  function leadingZeroBits(words) {
    let count = 0;
    for (const word of words) {
      if (word === 0) { count += 32; continue; }
      return count + Math.clz32(word);
    }
    return count;
  }

  function solve(token, bits, limit) {
    if (!(bits > 0)) return "0";
    const tries = Number.isFinite(limit) && limit >= 0 ? Math.floor(limit) : DEFAULT_LIMIT;
    // A digest has 256 bits: asking for more can never succeed, so say so at
    // once instead of hashing 2^26 nonces on the page's only thread.
    if (bits <= DIGEST_BITS) {
      const prefix = String(token) + ":";
      for (let nonce = 0; nonce < tries; nonce++) {
        if (leadingZeroBits(sha256Words(prefix + nonce)) >= bits) return String(nonce);
      }
    }
    throw new Error("pow: nonce not found");
  }

  return Object.freeze({ solve, sha256Hex, leadingZeroBits, DEFAULT_LIMIT });
});
