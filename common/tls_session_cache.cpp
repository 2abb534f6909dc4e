#include "common/tls_session_cache.h"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <stdexcept>

namespace common {

struct TTlsSessionCache::TImpl {
    CURLSH* Share = nullptr;
    // libcurl asks for one lock per kind of shared data (the share's own bookkeeping included) and
    // never holds two of a kind at once; the transfers of several threads meet here.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> Locks;

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<TImpl*>(user)->Locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<TImpl*>(user)->Locks.at(static_cast<std::size_t>(data)).unlock();
    }
};

TTlsSessionCache::TTlsSessionCache() : FImpl(std::make_unique<TImpl>()) {
    // Sets libcurl up before the first share handle, as THttpClient does before its first transfer.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    FImpl->Share = curl_share_init();
    if (FImpl->Share == nullptr) {
        throw std::runtime_error("libcurl could not create a TLS session cache");
    }
    curl_share_setopt(FImpl->Share, CURLSHOPT_USERDATA, FImpl.get());
    curl_share_setopt(FImpl->Share, CURLSHOPT_LOCKFUNC, &TImpl::Lock);
    curl_share_setopt(FImpl->Share, CURLSHOPT_UNLOCKFUNC, &TImpl::Unlock);
    if (curl_share_setopt(FImpl->Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        curl_share_cleanup(FImpl->Share);
        throw std::runtime_error("libcurl cannot share TLS sessions");
    }
}

TTlsSessionCache::~TTlsSessionCache() {
    // Every client holding the cache has released its transfer by now (they own a reference to it).
    curl_share_cleanup(FImpl->Share);
}

void* TTlsSessionCache::ShareHandle() const {
    return FImpl->Share;
}

}  // namespace common
