// The plug-in's side of the host's automatic mutual TLS: a fresh self-signed
// server certificate made in memory for each start, its handshake form, and a
// check of the host's client certificate. Pure functions over OpenSSL;
// thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace nv::plugin::tls {

struct ServerCertificate {
  std::string cert_pem;  // "-----BEGIN CERTIFICATE-----..."
  std::string key_pem;   // the P-256 private key, PKCS#8 PEM
  std::string der;       // the certificate's DER bytes
};

// A P-256 key and a self-signed certificate for it that the host accepts as
// its only trusted root for the name "localhost": a CA (basicConstraints
// CA:TRUE), subjectAltName DNS:localhost, extendedKeyUsage serverAuth and
// clientAuth, keyUsage digitalSignature, keyEncipherment, keyCertSign; valid
// from 30 seconds before `now` (clock skew) for one year.
nv::Error GenerateServerCertificate(std::chrono::system_clock::time_point now,
                                    ServerCertificate* out);

// Base64 in the standard alphabet without "=" padding: the sixth field of
// the handshake line (the line cannot carry a PEM's line breaks).
std::string Base64NoPadding(std::string_view bytes);

// Succeeds when `pem` holds at least one certificate that parses.
nv::Error CheckCertificatePem(std::string_view pem);

// Keeps OpenSSL's process-wide state alive until the process has ended,
// instead of letting OpenSSL tear it down in an exit handler. gRPC leaves
// detached threads (its thread pools) that may still be finishing, and
// freeing their OpenSSL thread state, while the process exits; a teardown at
// that moment deletes the thread-state keys under them, so their state is
// lost (LeakSanitizer reports it and fails the exit status) or used after it
// was freed. Must run before anything else in the process uses OpenSSL, as
// only the first initialisation decides; later calls do nothing. Returns
// false when OpenSSL could not be initialised.
bool KeepOpenSslUntilProcessEnd();

}  // namespace nv::plugin::tls
