// The HTTPS side of the local test servers, over OpenSSL.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "http/test_servers.h"

namespace zentora::http::testing {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test server: %s\n", what);
  std::abort();
}

// The free function is a template argument, so the deleter holds no data. It must return void,
// which is why BIOPtr uses BIO_free_all and not BIO_free, which returns int.
template <typename T, void (*Free)(T*)>
struct freer {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, freer<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, freer<EVP_PKEY, EVP_PKEY_free>>;
using BIOPtr = std::unique_ptr<BIO, freer<BIO, BIO_free_all>>;

// The certificate is passed as both issuer and subject, since it signs itself. X509_add_ext stores
// a copy, so the extension made here is still ours to free.
void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
    die("certificate extension");
  }
  X509_EXTENSION_free(ext);
}

// The data pointer leads into the BIO's own buffer and has no terminating zero, so the text is
// copied by length while the BIO lives.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return {data, static_cast<std::size_t>(len)};
}

}  // namespace

Certificate MakeSelfSignedCertificate(const std::vector<std::string>& hostNames) {
  KeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  if (!key || !cert) {
    die("key or certificate allocation");
  }
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    die("serial number");
  }
  // With the top bit clear the serial fits in 8 bytes as a positive DER integer: a first byte of
  // 0xe3 becomes 0x63, where 0xe3 would need a leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  // The number is written into the certificate's own serial field, so sn is not freed here.
  ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  if (sn == nullptr) {
    die("serial number");
  }
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // Starting an hour back keeps a slightly slow client clock from finding the certificate not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  std::string altNames = "IP:127.0.0.1,DNS:localhost";
  for (const auto& host : hostNames) {
    altNames += ",DNS:" + host;
  }
  addExtension(cert.get(), NID_subject_alt_name, altNames.c_str());
  // The signature covers every field and extension, so anything set after this would invalidate
  // it.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    die("signing");
  }
  BIOPtr certBio(BIO_new(BIO_s_mem()));
  BIOPtr keyBio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    die("PEM output");
  }
  return {bioText(certBio.get()), bioText(keyBio.get())};
}

LocalServer::LocalServer(const Certificate& cert) : scheme_("https") {
  // These BIOs read the strings of cert in place, without a copy; both PEM texts are parsed before
  // the constructor returns.
  BIOPtr certBio(BIO_new_mem_buf(cert.certPEM.data(), static_cast<int>(cert.certPEM.size())));
  BIOPtr keyBio(BIO_new_mem_buf(cert.keyPEM.data(), static_cast<int>(cert.keyPEM.size())));
  X509Ptr x(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!x || !key) {
    die("reading the certificate");
  }
  // The server's TLS context takes its own references.
  auto ssl = std::make_unique<httplib::SSLServer>(x.get(), key.get());
  if (!ssl->is_valid()) {
    die("TLS server set-up");
  }
  server_ = std::move(ssl);
}

}  // namespace zentora::http::testing
