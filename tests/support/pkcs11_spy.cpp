// A PKCS#11 module in front of another (SoftHSM2 by default) for the token tests: it counts logins at
// the token and can make the token report retry-counter flags a software token never sets.
//   PKCS11_SPY_MODULE  the module it forwards to
//   PKCS11_SPY_LOG     a file that gets one line "C_Login <rv>" per login, <rv> in hexadecimal
//   PKCS11_SPY_FLAGS   token flags (hexadecimal) added to every C_GetTokenInfo answer
// The variables are read at each call, so a test may change them between calls.

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>

namespace {

CK_FUNCTION_LIST gSpy;
CK_FUNCTION_LIST_PTR gTarget = nullptr;

CK_RV SpyLogin(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    const CK_RV rv = gTarget->C_Login(session, user, pin, length);
    if (const char* log = std::getenv("PKCS11_SPY_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "C_Login %lx\n", static_cast<unsigned long>(rv));
            std::fclose(file);
        }
    }
    return rv;
}

CK_RV SpyGetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    const CK_RV rv = gTarget->C_GetTokenInfo(slot, info);
    const char* flags = std::getenv("PKCS11_SPY_FLAGS");
    if (rv == CKR_OK && flags != nullptr) {
        info->flags |= std::strtoul(flags, nullptr, 16);
    }
    return rv;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (gTarget == nullptr) {
        const char* path = std::getenv("PKCS11_SPY_MODULE");
        void* module =
            dlopen(path != nullptr ? path : "/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
        const auto get = module != nullptr
                             ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))
                             : nullptr;
        if (get == nullptr || get(&gTarget) != CKR_OK) {
            gTarget = nullptr;
            return CKR_GENERAL_ERROR;
        }
        gSpy = *gTarget;
        gSpy.C_GetFunctionList = C_GetFunctionList;
        gSpy.C_Login = SpyLogin;
        gSpy.C_GetTokenInfo = SpyGetTokenInfo;
    }
    *list = &gSpy;
    return CKR_OK;
}
