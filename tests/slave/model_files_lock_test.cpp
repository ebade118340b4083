// The model-file lock of a resource folder: every user who may write the
// folder can take it, and a product or solver started while it is held
// keeps no part of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "file_lock.h"
#include "model_files_lock.h"
#include "test_master.h"

namespace fs = std::filesystem;

namespace {

struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(before); }
};

// Whether a lock of the folder's lock file can be had now, exclusive.
[[maybe_unused]] bool free_to_take(const fs::path& dir) {
    kovra::FileLock probe;
    std::string error;
    return probe.open(dir / kModelFilesLockName, error) &&
           probe.lock(kovra::FileLock::Mode::exclusive, false, error);
}

TEST(ModelFilesLock, AChildStartedUnderTheLockDoesNotHoldIt) {
#if defined(_WIN32)
    GTEST_SKIP() << "no fork here; the Windows lock handle is made not inheritable";
#else
    testmaster::TempDir tmp;
    InFolder in(tmp.path());
    long child = -1;
    {
        ModelFilesLock lock;
        ASSERT_TRUE(lock.held());
        EXPECT_FALSE(free_to_take(tmp.path()));
        child = testmaster::startSleeper(30);
        ASSERT_GT(child, 0);
        EXPECT_FALSE(testmaster::processHoldsFile(child, tmp.path() / kModelFilesLockName))
            << "the child holds the lock file";
    }
    EXPECT_TRUE(free_to_take(tmp.path())) << "the child holds the model-file lock";
    testmaster::endProcess(child);
#endif
}

// The file made under a narrowing umask is still open to every user for
// writing: an exclusive lock needs a descriptor open for writing.
TEST(ModelFilesLock, TheLockFileIsOpenForWritingToEveryUser) {
#if defined(_WIN32)
    GTEST_SKIP() << "the file's access follows the folder's on Windows";
#else
    testmaster::TempDir tmp;
    InFolder in(tmp.path());
    const mode_t old_mask = umask(022);
    { ModelFilesLock lock; }
    umask(old_mask);
    struct stat st;
    ASSERT_EQ(0, stat(kModelFilesLockName, &st));
    EXPECT_EQ(0666u, st.st_mode & 0777u);
#endif
}

// A folder where the file can be neither made nor opened for writing gets
// no lock, and standard error says so.
TEST(ModelFilesLock, AFolderWithoutTheLockFileSaysSo) {
    testmaster::TempDir tmp;
    fs::create_directory(tmp.path() / kModelFilesLockName);  // a folder in the file's place
    InFolder in(tmp.path());
    testing::internal::CaptureStderr();
    bool held = true;
    {
        ModelFilesLock lock;
        held = lock.held();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(held);
    EXPECT_NE(std::string::npos, said.find(std::string("cannot lock ") + kModelFilesLockName)) << said;
}

}  // namespace
