#include "ProgramProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace probe {
namespace {

long long Now(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

long long MonotonicNs() {
    return Now(CLOCK_MONOTONIC);
}

// The kernel's start time of this process (field 22 of /proc/self/stat, clock ticks since boot,
// counted on the boot-time clock) moved onto the monotonic clock. The boot-time clock only runs
// ahead of the monotonic one while the machine is suspended, so the difference of "now" on both
// is the offset.
std::optional<long long> KernelStartNs() {
    std::ifstream file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in field 2 may hold spaces; the fields after it are counted from its ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) {
            const long long ticks = std::stoll(field);
            const long long tick = 1'000'000'000LL / sysconf(_SC_CLK_TCK);
            return ticks * tick - (Now(CLOCK_BOOTTIME) - MonotonicNs());
        }
    }
    return std::nullopt;
}

long long CpuNs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval& t) {
        return static_cast<long long>(t.tv_sec) * 1'000'000'000LL +
               static_cast<long long>(t.tv_usec) * 1000LL;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The resident set at this moment, split into anonymous memory (heap, the backing store's image,
// glyph caches) and file-backed pages (libraries, mapped fonts): "RssAnon" or "RssFile" from
// /proc/self/status, in KiB.
long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

double Ms(long long ns) {
    return static_cast<double>(ns) / 1e6;
}

long long MainNs = 0;

void Fail(const char* why) {
    std::fprintf(stderr, "probe: %s\n", why);
    QCoreApplication::exit(2);
}

// Calls back once on the first paint of one widget after it was armed, and lets every event
// through.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* widget, std::function<void()> painted)
        : QObject(widget), Painted(std::move(painted)) {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After the label's own paint, which the filter lets through first.
            QTimer::singleShot(0, this, [this] {
                Painted();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> Painted;
};

struct Measurement {
    Options Settings;
    QWidget* Window = nullptr;
    long long LaunchNs = 0;
    const char* LaunchSource = "driver";
    long long LoopNs = 0;
    long long FrameNs = 0;
    long long TickNs = 0;
    long long ShownNs = 0;
    long long ShownCpuNs = 0;
    QMetaObject::Connection Tick;
};

void Finish(const std::shared_ptr<Measurement>& m) {
    if (m->Settings.Measure == Options::Mode::FirstPoll) {
        std::printf("{\"mode\": \"first-poll\", \"launch\": \"%s\", \"main_ms\": %.3f, "
                    "\"loop_ms\": %.3f, \"frame_ms\": %.3f, \"tick_ms\": %.3f, "
                    "\"shown_ms\": %.3f, \"cpu_ms\": %.3f, \"peak_rss_kib\": %ld}\n",
                    m->LaunchSource, Ms(MainNs - m->LaunchNs), Ms(m->LoopNs - m->LaunchNs),
                    Ms(m->FrameNs - m->LaunchNs), Ms(m->TickNs - m->LaunchNs),
                    Ms(m->ShownNs - m->LaunchNs), Ms(m->ShownCpuNs), PeakRssKiB());
        std::fflush(stdout);
        m->Window->close();
        return;
    }
    // Idle polling is counted from the first poll shown, so the start-up's CPU (loading Qt, fonts
    // and the window) is not in it; the whole process's CPU is printed beside it.
    const long long idleMs = static_cast<long long>(m->Settings.IdleSeconds * 1000.0);
    QTimer::singleShot(std::chrono::milliseconds(idleMs), Qt::PreciseTimer, m->Window, [m] {
        const long long cpu = CpuNs();
        std::printf("{\"mode\": \"idle\", \"seconds\": %.3f, \"idle_cpu_ms\": %.3f, "
                    "\"total_cpu_ms\": %.3f, \"startup_cpu_ms\": %.3f, \"peak_rss_kib\": %ld, "
                    "\"rss_anon_kib\": %ld, \"rss_file_kib\": %ld, \"heap_in_use_kib\": %zu}\n",
                    m->Settings.IdleSeconds, Ms(cpu - m->ShownCpuNs), Ms(cpu), Ms(m->ShownCpuNs),
                    PeakRssKiB(), StatusKiB("RssAnon"), StatusKiB("RssFile"),
                    mallinfo2().uordblks / 1024);
        std::fflush(stdout);
        m->Window->close();
    });
}

struct WindowNames {
    Options Settings;
    QString Window;
    QString Timer;
    std::vector<QString> Labels;
    QString Painted;
};
WindowNames Wanted;

// Sees every event of the application until the wanted window is first shown, then leaves.
class ShowWatch : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType() ||
            watched->objectName() != Wanted.Window)
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow())
            return false;
        QCoreApplication::instance()->removeEventFilter(this);
        deleteLater();
        auto* timer = window->findChild<QTimer*>(Wanted.Timer);
        std::vector<QLabel*> labels;
        for (const QString& name : Wanted.Labels)
            labels.push_back(window->findChild<QLabel*>(name));
        auto* painted = window->findChild<QLabel*>(Wanted.Painted);
        if (timer == nullptr || painted == nullptr ||
            std::find(labels.begin(), labels.end(), nullptr) != labels.end()) {
            Fail("the window has no timer or labels of those names");
            return false;
        }
        Watch(Wanted.Settings, window, timer, std::move(labels), painted);
        return false;
    }
};

void InstallShowWatch() {
    QCoreApplication::instance()->installEventFilter(new ShowWatch(QCoreApplication::instance()));
}

} // namespace

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    bool mode = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--first-poll") {
            options.Measure = Options::Mode::FirstPoll;
            mode = true;
        } else if (argument == "--idle" && i + 1 < argc) {
            options.Measure = Options::Mode::Idle;
            options.IdleSeconds = std::atof(argv[++i]);
            mode = options.IdleSeconds > 0.0;
        } else if (argument == "--launched-at" && i + 1 < argc) {
            options.LaunchedAtNs = std::atoll(argv[++i]);
        }
    }
    if (!mode) {
        std::fprintf(stderr,
                     "usage: %s --first-poll | --idle SECONDS [--launched-at NS]\n"
                     "  NS: CLOCK_MONOTONIC in nanoseconds just before the launch\n",
                     argv[0]);
        return std::nullopt;
    }
    return options;
}

void MarkMain() {
    MainNs = MonotonicNs();
}

void Watch(const Options& options, QWidget* window, QTimer* timer, std::vector<QLabel*> labels,
           QLabel* painted) {
    auto m = std::make_shared<Measurement>();
    m->Settings = options;
    m->Window = window;
    if (options.LaunchedAtNs) {
        m->LaunchNs = *options.LaunchedAtNs;
    } else if (const auto start = KernelStartNs()) {
        m->LaunchNs = *start;
        m->LaunchSource = "kernel";
    } else {
        Fail("no launch time");
        return;
    }
    // The first zero timer runs once the event loop does: the window is made and shown by then.
    QTimer::singleShot(0, window, [m] { m->LoopNs = MonotonicNs(); });
    // The first frame: the window's first paint, taken once the whole frame (the window and its
    // children, painted together) has been handed to the platform.
    new PaintWatch(window, [m] { m->FrameNs = MonotonicNs(); });
    m->Tick = QObject::connect(timer, &QTimer::timeout, window, [m, labels, painted] {
        for (const QLabel* label : labels) {
            if (label->text() == label->objectName())
                return;
        }
        m->TickNs = MonotonicNs();
        // Idle polling is measured without the probe on the timer.
        QObject::disconnect(m->Tick);
        new PaintWatch(painted, [m] {
            m->ShownNs = MonotonicNs();
            m->ShownCpuNs = CpuNs();
            Finish(m);
        });
    });
    // A program that never shows a poll must not hang the driver.
    QTimer::singleShot(15000, window, [m] {
        if (m->ShownNs == 0)
            Fail("no poll was shown within 15 s");
    });
}

void WatchForWindow(const Options& options, const QString& windowName, const QString& timerName,
                    const std::vector<QString>& labelNames, const QString& paintedName) {
    Wanted = {options, windowName, timerName, labelNames, paintedName};
    // Runs now when the application exists, else from its constructor.
    qAddPreRoutine(&InstallShowWatch);
}

} // namespace probe
