/*
 * Checks generated TLS certificates by reading them back with OpenSSL. The fixture makes a
 * certificate and decodes its DER form before each test; the tests then inspect the decoded
 * certificate, or parse the PEM texts and compare them with it. The PEM check and the unpadded
 * Base64 encoder are also tried on fixed inputs.
 */
#include "plugin/grpc/tls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace nv::plugin::tls {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 moves the pointer it is given, hence the local p. Bytes that do not parse give a null
// result, which the caller must check.
X509Ptr FromDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

class ServerCertificateTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use x509_ without a null
  // check.
  void SetUp() override {
    ASSERT_TRUE(GenerateServerCertificate(now_, &cert_).ok());
    x509_ = FromDer(cert_.der);
    ASSERT_TRUE(x509_);
  }
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  ServerCertificate cert_;
  X509Ptr x509_;
};

TEST_F(ServerCertificateTest, IsASelfSignedCaForLocalhost) {
  // 1 means a CA by its basic constraints; OpenSSL returns other non-zero values for weaker signs,
  // so the exact value matters.
  EXPECT_EQ(X509_check_ca(x509_.get()), 1);
  EXPECT_EQ(X509_check_host(x509_.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(x509_.get(), "example.com", 0, 0, nullptr), 0);
  // This compares names and extensions but does not verify the signature; X509_verify with the
  // certificate's own key does.
  EXPECT_EQ(X509_check_issued(x509_.get(), x509_.get()), X509_V_OK);
  EVP_PKEY* pub = X509_get0_pubkey(x509_.get());
  EXPECT_EQ(X509_verify(x509_.get(), pub), 1);
}

TEST_F(ServerCertificateTest, UsagesAllowServerAndClientAuthAndSigningCertificates) {
  uint32_t ku = X509_get_key_usage(x509_.get());
  EXPECT_TRUE(ku & KU_DIGITAL_SIGNATURE);
  EXPECT_TRUE(ku & KU_KEY_ENCIPHERMENT);
  EXPECT_TRUE(ku & KU_KEY_CERT_SIGN);
  uint32_t eku = X509_get_extended_key_usage(x509_.get());
  EXPECT_TRUE(eku & XKU_SSL_SERVER);
  EXPECT_TRUE(eku & XKU_SSL_CLIENT);
}

TEST_F(ServerCertificateTest, KeyIsP256AndMatchesTheCertificate) {
  EVP_PKEY* pub = X509_get0_pubkey(x509_.get());
  char group[64] = {};
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(pub, group, sizeof group, &len), 1);
  EXPECT_STREQ(group, "prime256v1");
  BIO* bio = BIO_new_mem_buf(cert_.key_pem.data(), static_cast<int>(cert_.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(x509_.get(), key), 1);
  EVP_PKEY_free(key);
}

// The key and the certificate's public key are encoded by hand; OpenSSL's
// own encoders must write the very same bytes for the same key.
TEST_F(ServerCertificateTest, EncodingsAreTheOnesOpenSslWrites) {
  BIO* in = BIO_new_mem_buf(cert_.key_pem.data(), static_cast<int>(cert_.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(key, nullptr);

  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  // data points into the BIO's own buffer, so it must be copied before BIO_free.
  long n = BIO_get_mem_data(out, &data);
  EXPECT_EQ(std::string(data, static_cast<size_t>(n)), cert_.key_pem);
  BIO_free(out);

  // A null pointer makes the i2d calls allocate the buffer, to be freed with OPENSSL_free. One
  // encoding comes from the certificate, the other from the private key.
  unsigned char* ours = nullptr;
  int ours_len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509_.get()), &ours);
  unsigned char* theirs = nullptr;
  int theirs_len = i2d_PUBKEY(key, &theirs);
  ASSERT_GT(ours_len, 0);
  ASSERT_EQ(ours_len, theirs_len);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ours), static_cast<size_t>(ours_len)),
            std::string(reinterpret_cast<char*>(theirs), static_cast<size_t>(theirs_len)));
  OPENSSL_free(ours);
  OPENSSL_free(theirs);
  EVP_PKEY_free(key);
}

TEST_F(ServerCertificateTest, SubjectKeyIdentifierIsTheHashOfThePublicKey) {
  const ASN1_OCTET_STRING* skid = X509_get0_subject_key_id(x509_.get());
  ASSERT_NE(skid, nullptr);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The digest covers only the key bits, not the algorithm fields around them.
  ASSERT_EQ(X509_pubkey_digest(x509_.get(), EVP_sha1(), md, &len), 1);
  ASSERT_EQ(ASN1_STRING_length(skid), static_cast<int>(len));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(skid)), len),
            std::string(reinterpret_cast<const char*>(md), len));
}

// X509_cmp_time gives -1 for a time at or before the reference, 1 for a later one and 0 on error.
// A start at now - 30 passes: it lies before now - 20 and after now - 60.
TEST_F(ServerCertificateTest, ValidFromJustBeforeNow) {
  time_t now = std::chrono::system_clock::to_time_t(now_);
  time_t before = now - 20;  // within the 30 s allowance for clock skew
  time_t much_before = now - 60;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x509_.get()), &before), -1);
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x509_.get()), &much_before), 1);
  time_t next_month = now + 30 * 24 * 3600;
  EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(x509_.get()), &next_month), 1);
}

TEST_F(ServerCertificateTest, PemAndDerAreTheSameCertificateAndFreshEachTime) {
  EXPECT_TRUE(CheckCertificatePem(cert_.cert_pem).ok());
  ServerCertificate other;
  ASSERT_TRUE(GenerateServerCertificate(now_, &other).ok());
  // Both were made for the same now_, so the difference does not come from the clock.
  EXPECT_NE(other.der, cert_.der);
  BIO* bio = BIO_new_mem_buf(cert_.cert_pem.data(), static_cast<int>(cert_.cert_pem.size()));
  X509Ptr from_pem(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ASSERT_TRUE(from_pem);
  EXPECT_EQ(X509_cmp(from_pem.get(), x509_.get()), 0);
}

TEST(CheckCertificatePem, RejectsWhatIsNotACertificate) {
  EXPECT_FALSE(CheckCertificatePem("").ok());
  EXPECT_FALSE(CheckCertificatePem("not a pem").ok());
  // The frame and the Base64 are well formed here, but AAAA decodes to three zero bytes, which are
  // no certificate.
  EXPECT_FALSE(
      CheckCertificatePem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n").ok());
}

TEST(Base64NoPadding, StandardAlphabetWithoutPadding) {
  struct Case {
    std::string in, out;
  };
  // One leftover byte makes two characters ("Zg") and two make three ("Zm8"). The zero bytes need
  // an explicit length, since a plain literal would end at the first.
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64NoPadding(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nv::plugin::tls
