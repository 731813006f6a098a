/*
 * Builds a throwaway certificate authority with OpenSSL: the constructor makes a P-256 key and a
 * self-signed certificate, then writes the certificate to a fresh directory that the destructor
 * removes. Each issue() makes a new key and a server certificate signed by the authority's key,
 * and returns both as PEM text. Certificates are filled in first, then extended, then signed,
 * because the signature covers everything before it. The authority's own private key stays in
 * memory. A failed step goes through check(), which throws.
 */
#include "tests/fakes/test_authority.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace penwise::testing {
namespace {

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeBio {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Certificate = std::unique_ptr<X509, FreeCertificate>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test authority: ") + what);
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context names both certificates because some values are computed from them: "hash" from the
// subject's public key, "keyid" from the issuer's key identifier.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not adding worked, and before
  // check() can throw.
  X509_EXTENSION_free(extension);
  check(added, "extension");
}

Certificate new_certificate(EVP_PKEY* key, const std::string& common_name, X509_NAME* issuer_name) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the serial within 16 bytes of DER: a first byte of 0xff becomes
  // 0x7f, where 0xff would need a leading zero byte to stay positive.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr,
        "serial");
  BN_free(number);
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  check(X509_set_version(certificate.get(), 2) == 1, "version");
  // Validity begins an hour in the past, which tolerates a peer whose clock runs a little behind,
  // and ends two days from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // Without an issuer name the certificate names itself as issuer, as a root does.
  check(X509_set_issuer_name(certificate.get(), issuer_name ? issuer_name : name) == 1, "issuer");
  check(X509_set_pubkey(certificate.get(), key) == 1, "public key");
  return certificate;
}

std::string certificate_pem(X509* certificate) {
  std::unique_ptr<BIO, FreeBio> bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The data pointer refers to memory owned by the BIO, so the text is copied before the BIO is
  // freed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string key_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, FreeBio> bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// Defined here so that the header needs no OpenSSL types; the destructor must therefore stay in
// this file, where unique_ptr can see the complete type.
struct TestAuthority::Keys {
  Key key;
  Certificate certificate;
};

TestAuthority::TestAuthority(std::string name) : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->certificate = new_certificate(keys_->key.get(), name, nullptr);
  X509* ca = keys_->certificate.get();
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Certificates from issue() refer to this identifier, so it must be present before any are made.
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  check(X509_sign(ca, keys_->key.get(), EVP_sha256()) > 0, "signature");

  const char* temp = std::getenv("TMPDIR");
  std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/penwise-ca.XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
  check(mkdtemp(pattern.data()) != nullptr, "directory");
  directory_ = pattern;
  ca_file_ = directory_ / "ca.pem";
  std::ofstream(ca_file_) << certificate_pem(ca);
}

TestAuthority::~TestAuthority() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

IssuedCertificate TestAuthority::issue(const std::vector<std::string>& alt_names) const {
  Key key = new_key();
  Certificate certificate =
      new_certificate(key.get(), "Penwise test peer", X509_get_subject_name(keys_->certificate.get()));
  X509* issuer = keys_->certificate.get();
  std::string names;
  for (const auto& alt_name : alt_names) names += (names.empty() ? "" : ",") + alt_name;
  add_extension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
  add_extension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
  add_extension(certificate.get(), issuer, NID_subject_alt_name, names);
  // "always" makes this step fail if the issuer has no subject key identifier.
  add_extension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
  // Signed with the authority's key, not the new one, which is what lets a client trusting
  // ca_file() accept it.
  check(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()) > 0, "signature");
  return IssuedCertificate{certificate_pem(certificate.get()), key_pem(key.get())};
}

}  // namespace penwise::testing
