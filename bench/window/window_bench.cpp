// window_bench: the launcher window through one whole update, for the
// benchmark and the README screenshots.
//
//   window_bench --install-dir DIR [--shot-mid FILE] [--shot-ready FILE]
//
// Builds the window the way the program does (application object, dialog,
// patch worker) and prints, as milliseconds since the epoch:
//   first_paint_ms=...   the first paint of the launcher window
//   worker_start_ms=...  the patch worker has started
//   update_done_ms=...   the patch worker has returned
//   ui_done_ms=...       the UI thread has seen it (Game Start is offered)
// and the process's CPU time (user + system) between the worker's start and
// its return:
//   update_cpu_ms=...
// The worker's own end is the update's end: the UI thread may be held up by
// the notice page's start (the web engine's tasks run on it) and see the end
// later than it happened.
// Message boxes are printed and answered at once. Exit status 0 when the
// update completed.
#include "launcher/CLauncherDlg.h"
#include "platform/InstallDir.h"
#include "platform/MessageBox.h"
#include "update/PatchWorker.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

long long EpochMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Notes the first paint of the launcher window.
class FirstPaint : public QObject {
public:
    long long at = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!at && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (widget && widget->window()->windowTitle() == QStringLiteral("LaunchMorvi")) {
                at = EpochMs();
                std::printf("first_paint_ms=%lld\n", at);
                std::fflush(stdout);
            }
        }
        return false;
    }
};

long long CpuMs() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void Save(CLauncherDlg& dlg, const std::string& path) {
    if (!path.empty() && dlg.GetSafeHwnd())
        dlg.GetSafeHwnd()->grab().save(QString::fromStdString(path));
}

} // namespace

int main(int argc, char** argv) {
    std::string installDir, shotMid, shotReady;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--install-dir") == 0)
            installDir = argv[i + 1];
        else if (std::strcmp(argv[i], "--shot-mid") == 0)
            shotMid = argv[i + 1];
        else if (std::strcmp(argv[i], "--shot-ready") == 0)
            shotReady = argv[i + 1];
    }
    if (installDir.empty()) {
        std::fprintf(stderr,
                     "usage: window_bench --install-dir DIR [--shot-mid F] [--shot-ready F]\n");
        return 64;
    }
    if (installDir.back() != '/')
        installDir += '/';
    SetInstallDirectory(installDir);
    SetMessageBoxHandler([](const std::string& text, unsigned type) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        return (type & 0xF) == MB_YESNO ? IDNO : IDOK;
    });

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    FirstPaint firstPaint;
    app.installEventFilter(&firstPaint);

    auto* dlg = new CLauncherDlg(nullptr); // outlives the worker: never deleted
    std::atomic<long long> cpuAtStart{0}, cpuAtEnd{0}, workerEndMs{0};
    dlg->SetWorkerEntry([&](PatchDialogBase* dialog) {
        cpuAtStart = CpuMs();
        std::printf("worker_start_ms=%lld\n", EpochMs());
        std::fflush(stdout);
        PatchWorkerThread(dialog);
        cpuAtEnd = CpuMs();
        workerEndMs = EpochMs();
    });
    dlg->SetSwitchValues("bench", "49");

    bool completed = false, midTaken = shotMid.empty();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!dlg->IsWindowVisible())
            return;
        if (!midTaken && dlg->totalBar().GetPos() >= 180) {
            midTaken = true;
            Save(*dlg, shotMid);
        }
        if (workerEndMs.load() != 0) {
            completed = dlg->updateCompleted();
            std::printf("update_done_ms=%lld\n", workerEndMs.load());
            std::printf("ui_done_ms=%lld\n", EpochMs());
            std::printf("update_cpu_ms=%lld\n", cpuAtEnd.load() - cpuAtStart.load());
            std::printf("result: %s\n", completed ? "completed" : "stopped");
            std::fflush(stdout);
            if (completed) {
                // Let the refresh timer show the final texts first.
                QTimer::singleShot(250, [&] {
                    Save(*dlg, shotReady);
                    dlg->EndDialog(IDOK);
                });
            } else {
                dlg->EndDialog(IDCANCEL);
            }
            watch.stop();
        }
    });
    watch.start(2);
    dlg->DoModal();
    std::fflush(stdout);
    _exit(completed ? 0 : 1);
}
