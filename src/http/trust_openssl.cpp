#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <utility>

#include "base/scope_exit.h"
#include "base/shared_library.h"
#include "http/curl_api.h"
#include "http/trust.h"

namespace zentora::http::detail {
namespace {

// The OpenSSL functions used here, from the copy libcurl runs on: loaded with
// libcurl, not at the program's start.
// clang-format off
#define ZENTORA_OPENSSL_FUNCTIONS(X)                                                                    \
  X(BIO_new_mem_buf) X(BIO_free) X(PEM_read_bio_X509) X(X509_free) X(X509_STORE_new)                    \
  X(X509_STORE_free) X(X509_STORE_up_ref) X(X509_STORE_add_cert) X(X509_STORE_load_file)                \
  X(X509_STORE_load_path) X(X509_STORE_set_flags) X(SSL_CTX_set1_cert_store) X(ERR_clear_error)
// clang-format on

struct openSSL {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the name of a member, not an expression
#define ZENTORA_OPENSSL_MEMBER(name) decltype(&::name) name;
  ZENTORA_OPENSSL_FUNCTIONS(ZENTORA_OPENSSL_MEMBER)
#undef ZENTORA_OPENSSL_MEMBER
};

base::Result<openSSL> load() {
  // libcurl first, which brings its OpenSSL into the process.
  if (auto curl = LoadCurl(); !curl) {
    return base::Fail(curl.error());
  }
  const auto library = base::SharedLibrary::Load("libssl.so.3");
  if (!library) {
    return base::Fail(library.error());
  }
  openSSL loaded{};
  base::Status found = base::Ok();
#define ZENTORA_OPENSSL_SYMBOL(name) found = found ? library->Find(#name, loaded.name) : found;
  ZENTORA_OPENSSL_FUNCTIONS(ZENTORA_OPENSSL_SYMBOL)
#undef ZENTORA_OPENSSL_SYMBOL
  if (!found) {
    return base::Fail(found.error());
  }
  return loaded;
}

// OpenSSL, loaded on the first call; the same error for every call when it
// cannot be.
base::Result<const openSSL*> loadSSL() {
  static const base::Result<openSSL> api = load();
  if (!api) {
    return base::Fail(api.error());
  }
  return &*api;
}

// Only once loadSSL has succeeded: every use is reached through TrustStore::Get.
const openSSL& ssl() {
  const auto api = loadSSL();
  if (!api) {
    base::InternalFault("http: OpenSSL used before it was loaded");
  }
  return **api;
}

// Where the certificates to trust come from: a PEM text given to the
// transport, else the file named by SSL_CERT_FILE (as OpenSSL and the curl
// tool read it; libcurl itself does not), else libcurl's own bundle; plus
// libcurl's certificate folder unless a PEM text was given. Compared to see
// whether a loaded store is still the one wanted.
struct trustSource {
  std::string pem;
  std::string file;
  std::string folder;
  bool operator==(const trustSource&) const = default;
};

struct storeFree {
  void operator()(X509_STORE* s) const { ssl().X509_STORE_free(s); }
};
using storePtr = std::unique_ptr<X509_STORE, storeFree>;

// libcurl's built-in bundle file and certificate folder.
std::pair<std::string, std::string> curlDefaults() {
  static const std::pair<std::string, std::string> defaults = [] {
    std::pair<std::string, std::string> out;
    CURL* easy = Curl().easy_init();
    if (easy == nullptr) {
      return out;
    }
    char* file = nullptr;
    char* folder = nullptr;
    if (Curl().easy_getinfo(easy, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr) {
      out.first = file;
    }
    if (Curl().easy_getinfo(easy, CURLINFO_CAPATH, &folder) == CURLE_OK && folder != nullptr) {
      out.second = folder;
    }
    Curl().easy_cleanup(easy);
    return out;
  }();
  return defaults;
}

trustSource currentTrustSource(const std::string& pem) {
  trustSource src;
  if (!pem.empty()) {
    src.pem = pem;
    return src;
  }
  auto [file, folder] = curlDefaults();
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the environment is only read
  if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr && *env != '\0') {
    file = env;
  }
  src.file = std::move(file);
  src.folder = std::move(folder);
  return src;
}

base::Result<storePtr> readStore(const trustSource& src) {
  // OpenSSL queues an error per thread (the end of the PEM text is one); left
  // there, libcurl would take it for the cause of a later failure.
  const base::ScopeExit clearErrors([] { ssl().ERR_clear_error(); });
  storePtr store(ssl().X509_STORE_new());
  if (!store) {
    base::InternalFault("http: out of memory for the trusted certificates");
  }
  if (!src.pem.empty()) {
    const std::unique_ptr<BIO, decltype(ssl().BIO_free)> bio(
        ssl().BIO_new_mem_buf(src.pem.data(), static_cast<int>(src.pem.size())), ssl().BIO_free);
    int added = 0;
    while (X509* cert = ssl().PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      added += ssl().X509_STORE_add_cert(store.get(), cert);
      ssl().X509_free(cert);
    }
    if (added == 0) {
      return base::Fail(base::Error::Plain("http: no certificate in the trusted certificates given"));
    }
  }
  if (!src.file.empty() && ssl().X509_STORE_load_file(store.get(), src.file.c_str()) != 1) {
    return base::Fail(base::Errorf("http: cannot read the trusted certificates %q", src.file));
  }
  // Looked up by name when a chain needs them, not read now.
  if (!src.folder.empty() && ssl().X509_STORE_load_path(store.get(), src.folder.c_str()) != 1) {
    return base::Fail(base::Errorf("http: cannot use the certificate folder %q", src.folder));
  }
  // What libcurl sets on the store it makes itself: chains are built from the
  // trusted certificates first, and a trusted intermediate is an anchor.
  ssl().X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

struct TrustStore::State {
  storePtr store;
  trustSource source;
};

TrustStore::TrustStore(std::string pem) : pem_(std::move(pem)) {}

TrustStore::~TrustStore() = default;

base::Result<TrustHandle> TrustStore::Get() {
  if (auto loaded = loadSSL(); !loaded) {
    return base::Fail(loaded.error());
  }
  trustSource wanted = currentTrustSource(pem_);
  const std::lock_guard lock(mu_);
  if (!state_ || !(state_->source == wanted)) {
    auto loaded = readStore(wanted);
    if (!loaded) {
      return base::Fail(loaded.error());
    }
    state_ = std::make_unique<State>(State{std::move(*loaded), std::move(wanted)});
  }
  // The caller's own reference: a reload replaces the store only here.
  ssl().X509_STORE_up_ref(state_->store.get());
  return TrustHandle(state_->store.get(),
                     [](void* s) { ssl().X509_STORE_free(static_cast<X509_STORE*>(s)); });
}

// The connection verifies against the shared store (which the TLS context keeps
// a reference to).
CURLcode TrustStore::Install(CURL* /*easy*/, void* sslContext, void* handle) {
  ssl().SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(handle));
  return CURLE_OK;
}

}  // namespace zentora::http::detail
