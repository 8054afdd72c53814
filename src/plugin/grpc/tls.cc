#include "plugin/grpc/tls.h"

#include <openssl/bio.h>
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

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

nv::Error OpenSslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return nv::Error::Failure(std::string(what) + ": " + buf);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

nv::Error FillCertificate(X509* cert, EVP_PKEY* key, std::chrono::system_clock::time_point now) {
  // A random 127-bit serial, as fresh certificates should have unique ones.
  BnPtr serial(BN_new());
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert))) {
    return OpenSslError("certificate serial");
  }
  time_t t = std::chrono::system_clock::to_time_t(now);
  if (X509_set_version(cert, 2) != 1 || !X509_time_adj_ex(X509_getm_notBefore(cert), 0, -30, &t) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert), 365, 0, &t) ||
      X509_set_pubkey(cert, key) != 1) {
    return OpenSslError("certificate fields");
  }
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

  ServerCertificate result;
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1) {
    return OpenSslError("encoding the server certificate");
  }
  result.cert_pem = BioText(cert_bio.get());
  result.key_pem = BioText(key_bio.get());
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
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  size_t rest = bytes.size() - i;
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
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return OpenSslError("reading the client certificate");
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return OpenSslError("client certificate");
  return {};
}

bool KeepOpenSslUntilProcessEnd() {
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

}  // namespace nv::plugin::tls
