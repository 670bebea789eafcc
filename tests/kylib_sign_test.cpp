// RSA-with-SHA-256 signing of the transfer facade, checked against OpenSSL's own verification.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CurlWrapper.h"
#include "support/log_capture.h"

namespace kytest {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

const char kPassphrase[] = "s3cret pass";
const std::string kData = "POST\n/api/v1/items\n1700000000";

void writePem(EVP_PKEY* key, const std::string& path, const EVP_CIPHER* cipher = nullptr,
              const char* passphrase = nullptr) {
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    int length = passphrase ? static_cast<int>(strlen(passphrase)) : 0;
    int written = PEM_write_PrivateKey(file, key, cipher, reinterpret_cast<const unsigned char*>(passphrase),
                                       length, nullptr, nullptr);
    fclose(file);
    ASSERT_EQ(written, 1);
}

bool verify(EVP_PKEY* key, const std::string& data, const std::vector<unsigned char>& signature) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* keyCtx = nullptr;
    if (EVP_DigestVerifyInit(ctx.get(), &keyCtx, EVP_sha256(), nullptr, key) != 1) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

int sign(const std::string& keyPath, const std::string& data, const char* passphrase,
         unsigned char* signature, unsigned int* length) {
    return CurlWrapper::gCurlWrapper.SignSHA256withRSA(
        keyPath.c_str(), data.data(), static_cast<int>(data.size()), passphrase, signature, length);
}

// Keys are made once for the suite: a 2048-bit RSA key, plain and encrypted, a 1024-bit one and an EC key.
class SignTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = new kytest::TempDir;
        s_rsa.reset(EVP_RSA_gen(2048));
        s_smallRsa.reset(EVP_RSA_gen(1024));
        KeyPtr ec(EVP_EC_gen("P-256"));
        ASSERT_TRUE(s_rsa && s_smallRsa && ec);
        writePem(s_rsa.get(), plainPath());
        writePem(s_rsa.get(), encryptedPath(), EVP_aes_256_cbc(), kPassphrase);
        writePem(s_smallRsa.get(), smallPath());
        writePem(ec.get(), ecPath());
    }
    static void TearDownTestSuite() {
        s_rsa.reset();
        s_smallRsa.reset();
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { ERR_clear_error(); }

    static std::string plainPath() { return s_dir->file("plain.pem"); }
    static std::string encryptedPath() { return s_dir->file("encrypted.pem"); }
    static std::string smallPath() { return s_dir->file("small.pem"); }
    static std::string ecPath() { return s_dir->file("ec.pem"); }

    static kytest::TempDir* s_dir;
    static KeyPtr s_rsa, s_smallRsa;
};

kytest::TempDir* SignTest::s_dir = nullptr;
KeyPtr SignTest::s_rsa;
KeyPtr SignTest::s_smallRsa;

TEST_F(SignTest, PlainKeySignatureVerifiesWithThePublicKey) {
    std::vector<unsigned char> signature(256);
    unsigned int length = 0;
    ASSERT_EQ(sign(plainPath(), kData, "", signature.data(), &length), 1);
    ASSERT_EQ(length, 256u);
    EXPECT_TRUE(verify(s_rsa.get(), kData, signature));
    EXPECT_FALSE(verify(s_rsa.get(), kData + "x", signature));
}

TEST_F(SignTest, EncryptedKeyOpensWithItsPassphrase) {
    std::vector<unsigned char> signature(256);
    unsigned int length = 0;
    ASSERT_EQ(sign(encryptedPath(), kData, kPassphrase, signature.data(), &length), 1);
    ASSERT_EQ(length, 256u);
    EXPECT_TRUE(verify(s_rsa.get(), kData, signature));
}

TEST_F(SignTest, DataIsTakenByLengthNotByTerminator) {
    const std::string withZero("a\0b", 3);
    std::vector<unsigned char> signature(256);
    unsigned int length = 0;
    ASSERT_EQ(sign(plainPath(), withZero, nullptr, signature.data(), &length), 1);
    EXPECT_TRUE(verify(s_rsa.get(), withZero, signature));

    length = 0;
    ASSERT_EQ(sign(plainPath(), "", nullptr, signature.data(), &length), 1);
    EXPECT_TRUE(verify(s_rsa.get(), "", signature));
}

TEST_F(SignTest, NullSignatureAsksForTheKeySize) {
    unsigned int length = 0;
    EXPECT_EQ(sign(plainPath(), kData, "", nullptr, &length), 1);
    EXPECT_EQ(length, 256u);
    length = 0;
    EXPECT_EQ(sign(smallPath(), kData, "", nullptr, &length), 1);
    EXPECT_EQ(length, 128u);
}

TEST_F(SignTest, CapacityOnEntryMustHoldTheSignature) {
    std::vector<unsigned char> signature(512);
    unsigned int length = 255;
    EXPECT_EQ(sign(plainPath(), kData, "", signature.data(), &length), 0);
    EXPECT_EQ(length, 255u);

    length = 512;
    ASSERT_EQ(sign(plainPath(), kData, "", signature.data(), &length), 1);
    EXPECT_EQ(length, 256u);
    signature.resize(length);
    EXPECT_TRUE(verify(s_rsa.get(), kData, signature));
}

TEST_F(SignTest, FailuresReturnZeroAndLeaveNoOpenSslError) {
    std::string garbage = s_dir->file("garbage.pem");
    FILE* file = fopen(garbage.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n", file);
    fclose(file);
    std::string directory = s_dir->file("key-dir");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);

    struct Case {
        const char* name;
        std::string path;
        const char* passphrase;
    };
    const Case cases[] = {
        {"wrong passphrase", encryptedPath(), "wrong"},
        {"empty passphrase for an encrypted key", encryptedPath(), ""},
        {"null passphrase for an encrypted key", encryptedPath(), nullptr},
        {"missing file", s_dir->file("absent.pem"), ""},
        {"directory in place of the key", directory, ""},
        {"not a key", garbage, ""},
        {"not an RSA key", ecPath(), ""},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> signature(256);
        unsigned int length = 0;
        EXPECT_EQ(sign(c.path, kData, c.passphrase, signature.data(), &length), 0) << c.name;
        EXPECT_EQ(length, 0u) << c.name;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
    }
}

TEST_F(SignTest, InvalidArgumentsReturnZero) {
    CurlWrapper& facade = CurlWrapper::gCurlWrapper;
    std::vector<unsigned char> signature(256);
    unsigned int length = 0;
    const std::string path = plainPath();
    EXPECT_EQ(facade.SignSHA256withRSA(nullptr, "d", 1, "", signature.data(), &length), 0);
    EXPECT_EQ(facade.SignSHA256withRSA(path.c_str(), nullptr, 1, "", signature.data(), &length), 0);
    EXPECT_EQ(facade.SignSHA256withRSA(path.c_str(), "d", -1, "", signature.data(), &length), 0);
    EXPECT_EQ(facade.SignSHA256withRSA(path.c_str(), "d", 1, "", signature.data(), nullptr), 0);
    EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace kytest
