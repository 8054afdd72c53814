/*
 * Creates a self-signed P-256 certificate for localhost with its private key, and checks that a
 * client's certificate parses. GenerateServerCertificate makes the key, lets FillCertificate set
 * the fields and sign, then writes both as PEM and the certificate also as DER. The key's
 * encodings are assembled by hand from its raw point and scalar. OpenSSL objects sit in owning
 * pointers, and failures carry the text of OpenSSL's per-thread error queue.
 */
#include "plugin/grpc/tls.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace nv::plugin::tls {
namespace {

// The free function is a template argument, so the deleter has no state and each owning pointer
// stays as small as a raw one.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

nv::Error OpenSslError(std::string_view what) {
  // Takes the oldest queued error, usually the root cause, then clears the rest so that a later
  // failure does not report them. The queue can be empty, as when PublicPoint rejects a length;
  // the text is then "unknown error".
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return nv::Error::Failure(std::string(what) + ": " + buf);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate, as it signs itself. The "hash" key identifier is
  // computed from the subject's public key, so SetPublicKey has to run first.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // Position -1 appends. X509_add_ext stores a copy, so `ext` still frees its own object.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// The uncompressed public point (04 || X || Y) and the private scalar of a
// P-256 key, read straight from the key: OpenSSL's generic encoders would
// build tables of every encoder of every key type on their first use, which
// is a good part of the plug-in's start-up.
constexpr size_t kP256Scalar = 32;
// 65 bytes: the 04 tag and two coordinates of 32 bytes each.
constexpr size_t kP256Point = 1 + 2 * kP256Scalar;

// The length and tag checks matter because the callers write fixed lengths around the point: a
// compressed point would be 33 bytes and start with 02 or 03. Taking the array by reference keeps
// `sizeof point` at 65.
bool PublicPoint(EVP_PKEY* key, unsigned char (&point)[kP256Point]) {
  size_t len = 0;
  return EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                         sizeof point, &len) == 1 &&
         len == kP256Point && point[0] == 0x04;
}

// The certificate's SubjectPublicKeyInfo: id-ecPublicKey on prime256v1 and
// the point, set in place.
bool SetPublicKey(X509* cert, EVP_PKEY* key) {
  unsigned char point[kP256Point];
  if (!PublicPoint(key, point)) return false;
  // On success the certificate takes ownership of this buffer and later frees it with OpenSSL's
  // allocator, so it cannot be the stack array. Only the failure path frees it here.
  auto* copy = static_cast<unsigned char*>(OPENSSL_memdup(point, sizeof point));
  if (copy == nullptr) return false;
  if (X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert), OBJ_nid2obj(NID_X9_62_id_ecPublicKey),
                             V_ASN1_OBJECT, OBJ_nid2obj(NID_X9_62_prime256v1), copy,
                             static_cast<int>(sizeof point)) != 1) {
    OPENSSL_free(copy);
    return false;
  }
  return true;
}

// The key as PKCS#8 DER, the bytes OpenSSL's own encoder writes for a P-256
// key: PrivateKeyInfo { 0, {id-ecPublicKey, prime256v1}, OCTET STRING
// ECPrivateKey { 1, OCTET STRING scalar, [1] BIT STRING point } }.
bool Pkcs8Der(EVP_PKEY* key, std::string* out) {
  // The lengths are fixed because a P-256 scalar and point never vary in size. 0x6b is 107: 3 for
  // the version, 34 for the scalar, 5 for kPublic and 65 for the point. 0x87 is 135: 3 + 21 + 111.
  static constexpr unsigned char kHead[] = {
      0x30, 0x81, 0x87,                                            // PrivateKeyInfo
      0x02, 0x01, 0x00,                                            // version 0
      0x30, 0x13,                                                  // AlgorithmIdentifier
      0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,        // id-ecPublicKey
      0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,  // prime256v1
      0x04, 0x6d,                                                  // OCTET STRING
      0x30, 0x6b,                                                  // ECPrivateKey
      0x02, 0x01, 0x01,                                            // version 1
      0x04, 0x20};                                                 // the scalar

  // 0x42 is 66, the point plus the byte that counts unused bits; 0x44 adds the two header bytes of
  // the BIT STRING.
  static constexpr unsigned char kPublic[] = {0xa1, 0x44, 0x03, 0x42, 0x00};  // [1] BIT STRING
  unsigned char point[kP256Point];
  if (!PublicPoint(key, point)) return false;
  BIGNUM* priv = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &priv) != 1) return false;
  unsigned char scalar[kP256Scalar];
  // Pads on the left with zeros. A scalar below 2^248 would otherwise come out shorter than 32
  // bytes and shift everything after it.
  const bool ok = BN_bn2binpad(priv, scalar, sizeof scalar) == static_cast<int>(sizeof scalar);
  BN_clear_free(priv);
  if (!ok) return false;
  std::string der;
  // Reserving all 138 bytes keeps the string from growing, which would leave copies of the key in
  // freed memory.
  der.reserve(sizeof kHead + sizeof scalar + sizeof kPublic + sizeof point);
  der.append(reinterpret_cast<const char*>(kHead), sizeof kHead);
  der.append(reinterpret_cast<const char*>(scalar), sizeof scalar);
  der.append(reinterpret_cast<const char*>(kPublic), sizeof kPublic);
  der.append(reinterpret_cast<const char*>(point), sizeof point);
  // Wipes the stack copy; the caller wipes the DER string.
  OPENSSL_cleanse(scalar, sizeof scalar);
  *out = std::move(der);
  return true;
}

nv::Error FillCertificate(X509* cert, EVP_PKEY* key, std::chrono::system_clock::time_point now) {
  // A random 127-bit serial, as fresh certificates should have unique ones.
  BnPtr serial(BN_new());
  // With 127 bits the top bit of a 16-byte integer stays clear, so the serial is positive without
  // an extra zero byte.
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) {
    return OpenSslError("certificate serial");
  }
  time_t t = std::chrono::system_clock::to_time_t(now);
  // Version 2 is how X.509 writes v3, which extensions need. Validity starts 30 seconds before
  // `now`, which tolerates a slightly late peer clock, and ends 365 days after it.
  if (X509_set_version(cert, 2) != 1 || !X509_time_adj_ex(X509_getm_notBefore(cert), 0, -30, &t) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert), 365, 0, &t)) {
    return OpenSslError("certificate fields");
  }
  if (!SetPublicKey(cert, key)) return OpenSslError("certificate public key");
  // `name` belongs to the certificate, so the entry is added in place. Setting the same name as
  // issuer makes the certificate self-issued.
  X509_NAME* name = X509_get_subject_name(cert);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert, name) != 1) {
    return OpenSslError("certificate name");
  }
  if (!AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign") ||
      !AddExtension(cert, NID_ext_key_usage, "serverAuth,clientAuth") ||
      !AddExtension(cert, NID_subject_alt_name, "DNS:localhost") ||
      !AddExtension(cert, NID_subject_key_identifier, "hash")) {
    return OpenSslError("certificate extensions");
  }
  // Signing comes last because the signature covers all the fields above. X509_sign returns the
  // signature's size, hence the test against zero.
  if (X509_sign(cert, key, EVP_sha256()) <= 0) return OpenSslError("certificate signature");
  return {};
}

}  // namespace

nv::Error GenerateServerCertificate(std::chrono::system_clock::time_point now,
                                    ServerCertificate* out) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return OpenSslError("server key");
  X509Ptr cert(X509_new());
  if (!cert) return OpenSslError("server certificate");
  if (nv::Error e = FillCertificate(cert.get(), key.get(), now); !e.ok()) return e;

  // Filled locally and moved at the end, so `*out` is untouched on failure.
  ServerCertificate result;
  std::string key_der;
  if (!Pkcs8Der(key.get(), &key_der)) return OpenSslError("encoding the server key");
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  // A secure-memory BIO, as it will hold the private key in PEM form.
  BioPtr key_bio(BIO_new(BIO_s_secmem()));
  const bool written = cert_bio && key_bio && PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1 &&
                       PEM_write_bio(key_bio.get(), "PRIVATE KEY", "",
                                     reinterpret_cast<const unsigned char*>(key_der.data()),
                                     static_cast<long>(key_der.size())) > 0;
  // Runs before the result is checked, so the plain key is wiped on failure too.
  OPENSSL_cleanse(key_der.data(), key_der.size());
  if (!written) return OpenSslError("encoding the server certificate");
  result.cert_pem = BioText(cert_bio.get());
  result.key_pem = BioText(key_bio.get());
  // The first call only measures. The second writes and advances the pointer it is given, hence
  // the separate `p`.
  int len = i2d_X509(cert.get(), nullptr);
  if (len <= 0) return OpenSslError("encoding the server certificate");
  result.der.resize(static_cast<size_t>(len));
  auto* p = reinterpret_cast<unsigned char*>(result.der.data());
  i2d_X509(cert.get(), &p);
  *out = std::move(result);
  return {};
}

std::string Base64NoPadding(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Room for the padded length: 32 bytes reserve 44 characters and use 43.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // neighbouring bits.
  auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4d616e, which splits into 19, 22, 5 and 46 and gives "TWFu".
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte left gives two characters and two bytes give three, with missing bits as zero: "M"
  // becomes "TQ" and "Ma" becomes "TWE".
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

nv::Error CheckCertificatePem(std::string_view pem) {
  // The BIO reads `pem` in place without copying, and the explicit length means no terminating
  // zero is needed.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return OpenSslError("reading the client certificate");
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return OpenSslError("client certificate");
  return {};
}

// Stops OpenSSL from registering its exit handler, so threads still running during exit do not
// find its state freed. It has to come before any other OpenSSL use, which would register the
// handler first.
bool KeepOpenSslUntilProcessEnd() {
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

}  // namespace nv::plugin::tls
