#include "common/system_trust.h"

#include <curl/curl.h>
#include <openssl/x509.h>

namespace common {

// The bundle libcurl was built to use, or OpenSSL's default places.
void AddSystemTrustAnchors(X509_STORE* store) {
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    if (curl->cainfo != nullptr) {
        X509_STORE_load_file(store, curl->cainfo);
    } else {
        X509_STORE_set_default_paths(store);
    }
    if (curl->capath != nullptr) {
        X509_STORE_load_path(store, curl->capath);
    }
}

}  // namespace common
