// Test entry for the window tests: a real QApplication on the offscreen
// platform (unless a platform was chosen), created before any test runs.
#include "platform/ui/WinApp.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The web engine frees some of its objects with a sized delete of another
// type and keeps allocations (as do fontconfig and udev) until exit. None of
// that is our code, which stays checked in full.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libudev.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// The window starts programs (the game, the desktop browser) by forking while
// Qt's and the web engine's threads run, and starts threads again afterwards.
// ThreadSanitizer stops such a process unless told that threads after a fork
// are expected; the forked children only exec.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Chromium refuses its sandbox as root; tests only.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (!runtime || stat(runtime, &st) != 0) {
        char dir[] = "/tmp/window-tests-XXXXXX";
        if (mkdtemp(dir))
            setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    InstallUiMessageBoxes();
    return RUN_ALL_TESTS();
}
