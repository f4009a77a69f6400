// The live view's figures, each against a baseline of the same run:
//   --frame: one frame of the trace (the real TTraceView painted into an image of 1000 x 500)
//     over 10 million kept samples against one over 10 thousand, alternating, medians;
//   --rate SECONDS: the window on the simulated module at the bus's full rate (no interval) for
//     SECONDS: samples taken and lost, frames of the trace per second, and the CPU time of the
//     window's thread against the acquisition thread's; HISTORY: the samples kept (1 million when
//     not given, as the view keeps by default);
//   --idle SECONDS: the window stopped for SECONDS: the paints of its trace and widgets, and the
//     CPU time of its thread against a bare timer at its frame rate;
//   --traces SECONDS: four traces (inputs A and B of modules 144 and 48, scanned) at the bus's
//     full rate for SECONDS against one trace (input A of module 144) for as long: readings taken
//     and lost, frames per second, the window thread's CPU time per frame; and before them the
//     trace's paint alone, four traces (the view's million kept samples shared between them)
//     against one over the million, alternating, medians (0 SECONDS: that alone).
// Offscreen; the simulated module records nothing.
#include "Channels.h"
#include "History.h"
#include "ScopeSettings.h"
#include "ScopeWindow.h"
#include "SimulatedPort.h"
#include "Source.h"
#include "Tester.h"
#include "TraceView.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

THistory Filled(std::size_t samples, double span, double phase = 0.0) {
    THistory history(samples);
    const double step = span / static_cast<double>(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) * step;
        const double volts =
            std::round(2.5 * std::sin(2 * std::numbers::pi * t / 2.0 + phase) / 0.00244) * 0.00244;
        TScopeSample sample;
        sample.Seconds = t;
        sample.Reading = {ModuleIdByte, static_cast<std::uint16_t>(std::fabs(volts) / 0.00244),
                          volts >= 0, false, volts};
        history.Add(sample);
    }
    return history;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int Frame() {
    const double span = 10.0;
    const auto large = std::make_shared<const THistory>(Filled(10000000, span));
    const auto small = std::make_shared<const THistory>(Filled(10000, span));
    TTraceView view;
    view.resize(1000, 500);
    view.SetRangeLimit(InputLimitVolts(Range10V));
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times[2];
    std::vector<double> columns[2];
    const std::shared_ptr<const THistory> histories[2] = {large, small};
    for (int round = 0; round < 201; ++round) {
        for (int which = 0; which < 2; ++which) {
            view.Show(histories[which], 0.0, span, span);
            const double start = Seconds();
            {
                QPainter painter(&image);
                view.render(&painter);
            }
            const double painted = Seconds();
            const std::vector<TSpan> spans = histories[which]->Columns(0.0, span, 924);
            const double decimated = Seconds();
            if (round > 0) { // the first of each warms the caches
                times[which].push_back((painted - start) * 1e3);
                columns[which].push_back((decimated - painted) * 1e3);
            }
            if (spans.size() != 924)
                return 1;
        }
    }
    const double big = Median(times[0]);
    const double little = Median(times[1]);
    std::printf(
        "| one frame of the trace, ms (median of 200) | %.3f | %.3f | %.3f× | ≤ 1.5× | %s |\n", big,
        little, big / little, big / little <= 1.5 ? "met" : "missed");
    std::printf("| of it the column minima and maxima alone, ms | %.4f | %.4f | %.2f× | — | — |\n",
                Median(columns[0]), Median(columns[1]), Median(columns[0]) / Median(columns[1]));
    return 0;
}

// user + system time of each of this process's threads, in seconds, by thread id.
std::vector<std::pair<long, double>> ThreadTimes() {
    std::vector<std::pair<long, double>> times;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return times;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double user = 0;
        double system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                user = std::stod(field);
            if (i == 15)
                system = std::stod(field);
        }
        times.emplace_back(std::atol(entry->d_name), (user + system) / tick);
    }
    closedir(tasks);
    return times;
}

class PaintCount : public QObject {
public:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++Count;
        return false;
    }
    long long Count = 0;
};

int Rate(double seconds, std::size_t historyBound) {
    platform::SimulatedPort sim;
    sim.AddModule(platform::Lpt::Lpt1, DefaultModuleAddress);
    sim.SetRecording(false);
    char folder[] = "/tmp/korvan-scope-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    TTester tester(sim, std::string(folder) + "/korvan12-scope");
    tester.Choose({platform::Lpt::Lpt1, DefaultModuleAddress, {}});
    // The view's settings as a user keeps them, with the history's bound.
    const std::string settingsPath = std::string(folder) + "/korvan12-scope.ini";
    TScopeSettings settings;
    settings.Interval = 0.0;
    settings.HistoryBound = historyBound;
    if (!WriteScopeSettings(settingsPath, settings).empty())
        return 1;
    auto source = std::make_unique<TLocalSource>(tester, TModuleSettings{}, 0.0);
    TScopeSource* running = source.get();
    TScopeWindow window(std::move(source), settingsPath);
    window.resize(1180, 720);
    window.show();
    PaintCount paints;
    window.Trace()->installEventFilter(&paints);
    long long paintsAtStart = 0;
    long long takenAtStart = 0;
    double startedAt = 0;
    std::vector<std::pair<long, double>> cpuAtStart;
    // The first second is the start-up's; the figures are of the rest.
    QTimer::singleShot(1000, &window, [&] {
        paintsAtStart = paints.Count;
        takenAtStart = running->Status().Taken;
        startedAt = Seconds();
        cpuAtStart = ThreadTimes();
    });
    QTimer::singleShot(static_cast<int>((seconds + 1) * 1000), &window, [&] {
        const double elapsed = Seconds() - startedAt;
        const TSourceStatus status = running->Status();
        const auto cpu = ThreadTimes();
        const long self = static_cast<long>(getpid());
        double painting = 0;
        double acquiring = 0;
        for (const auto& [id, time] : cpu) {
            double before = 0;
            for (const auto& [earlier, at] : cpuAtStart)
                if (earlier == id)
                    before = at;
            if (id == self)
                painting = time - before;
            else
                acquiring = std::max(acquiring, time - before); // the busiest other thread
        }
        const double fps = static_cast<double>(paints.Count - paintsAtStart) / elapsed;
        std::printf("| samples taken in %.0f s (at the simulated bus's full rate, %zu kept) | %lld "
                    "| — | %.0f per s | — | — |\n",
                    elapsed, historyBound, status.Taken - takenAtStart,
                    static_cast<double>(status.Taken - takenAtStart) / elapsed);
        std::printf("| samples lost (the window's buffer full) | %lld | 0 | — | 0 | %s |\n",
                    status.Lost, status.Lost == 0 ? "met" : "missed");
        std::printf(
            "| gaps (a sample later than 2 ms after the one before) | %lld | — | — | — | — |\n",
            status.Gaps);
        std::printf("| frames of the trace per second while rolling, %zu kept | %.1f | 60 (the "
                    "timer) | %.3f× | ≥ 50 | %s |\n",
                    historyBound, fps, fps / 60.0, fps >= 50 ? "met" : "missed");
        std::printf("| CPU s of the window's thread / of the acquisition thread | %.2f | %.2f | "
                    "%.3f× | — | — |\n",
                    painting, acquiring, painting / acquiring);
        window.close();
    });
    const int status = QApplication::exec();
    std::string command = std::string("rm -rf ") + folder;
    if (std::system(command.c_str()) != 0)
        return 1;
    return status;
}

// A stopped trace on the simulated module for SECONDS: the paints of the window's widgets and of
// the trace, and the CPU time of the window's thread, against the same time of a bare timer at the
// window's frame rate in the same process (what the frame timer costs when it finds nothing to do).
int Idle(double seconds) {
    // This thread's user and system time, to the microsecond.
    const auto mainThreadSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        const auto inSeconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
        };
        return inSeconds(usage.ru_utime) + inSeconds(usage.ru_stime);
    };
    // The baseline first: a timer at 16 ms that does nothing.
    double bare = 0;
    {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [] {});
        timer.start(16);
        const double before = mainThreadSeconds();
        QTimer::singleShot(static_cast<int>(seconds * 1000), [] { QApplication::exit(0); });
        QApplication::exec();
        bare = mainThreadSeconds() - before;
    }

    platform::SimulatedPort sim;
    sim.AddModule(platform::Lpt::Lpt1, DefaultModuleAddress);
    sim.SetRecording(false);
    char folder[] = "/tmp/korvan-scope-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    TTester tester(sim, std::string(folder) + "/korvan12-scope");
    tester.Choose({platform::Lpt::Lpt1, DefaultModuleAddress, {}});
    TScopeWindow window(std::make_unique<TLocalSource>(tester, TModuleSettings{}, 0.001), {});
    window.resize(1180, 720);
    window.show();
    PaintCount trace;
    window.Trace()->installEventFilter(&trace);
    struct TAllPaints : QObject {
        QWidget* Window = nullptr;
        long long Count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && watched->isWidgetType() &&
                static_cast<QWidget*>(watched)->window() == Window)
                ++Count;
            return false;
        }
    } all;
    all.Window = &window;
    QApplication::instance()->installEventFilter(&all);
    long long tracePaints = 0;
    long long widgetPaints = 0;
    double cpu = 0;
    // A second of rolling, Space, half a second for the last samples and the figures; then the
    // figures are of the stopped trace.
    QTimer::singleShot(1000, &window,
                       [&] { window.findChild<QAction*>(QStringLiteral("RunAction"))->trigger(); });
    QTimer::singleShot(1500, &window, [&] {
        tracePaints = trace.Count;
        widgetPaints = all.Count;
        cpu = mainThreadSeconds();
    });
    QTimer::singleShot(static_cast<int>((seconds + 1.5) * 1000), &window, [&] {
        cpu = mainThreadSeconds() - cpu;
        tracePaints = trace.Count - tracePaints;
        widgetPaints = all.Count - widgetPaints;
        window.close();
    });
    const int status = QApplication::exec();
    QApplication::instance()->removeEventFilter(&all);
    std::printf(
        "| paints of a stopped trace per second (of the window's widgets: %.1f) | %.1f | 0 | "
        "— | 0 | %s |\n",
        static_cast<double>(widgetPaints) / seconds, static_cast<double>(tracePaints) / seconds,
        tracePaints == 0 ? "met" : "missed");
    std::printf(
        "| CPU of the window's thread while stopped, %% of a processor | %.2f | %.2f (a bare "
        "16 ms timer) | %.2f× | — | — |\n",
        cpu / seconds * 100, bare / seconds * 100, bare > 0 ? cpu / bare : 0.0);
    std::string command = std::string("rm -rf ") + folder;
    if (std::system(command.c_str()) != 0)
        return 1;
    return status;
}

// One frame of four traces, each over a quarter of the million samples the view keeps, against
// one of a single trace over the million: the real trace painted into an image, alternating.
double FrameOfTraces() {
    const double span = 10.0;
    const auto one = std::make_shared<const THistory>(Filled(THistory::DefaultBound, span));
    std::vector<TShownTrace> four;
    const QColor colours[4] = {QColor(230, 159, 0), QColor(86, 180, 233), QColor(0, 158, 115),
                               QColor(240, 228, 66)};
    for (int i = 0; i < 4; ++i)
        four.push_back({std::make_shared<const THistory>(
                            Filled(THistory::DefaultBound / 4, span, i * std::numbers::pi / 4)),
                        colours[i], InputLimitVolts(Range10V),
                        QStringLiteral("%1  \u00b110 V").arg(i), false});
    TTraceView view;
    view.resize(1000, 500);
    view.SetRangeLimit(InputLimitVolts(Range10V));
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times[2];
    for (int round = 0; round < 201; ++round) {
        for (int which = 0; which < 2; ++which) {
            if (which == 0)
                view.ShowTraces(four, 0.0, span, span);
            else
                view.Show(one, 0.0, span, span);
            const double start = Seconds();
            {
                QPainter painter(&image);
                view.render(&painter);
            }
            if (round > 0)
                times[which].push_back((Seconds() - start) * 1e3);
        }
    }
    const double traces = Median(times[0]);
    const double single = Median(times[1]);
    std::printf("| one frame of the trace, four traces / one, ms (median of 200) | %.3f | %.3f | "
                "%.3f× | ≤ 1.5× | %s |\n",
                traces, single, traces / single, traces / single <= 1.5 ? "met" : "missed");
    return traces / single;
}

// The window on the simulated bench of modules 144 and 48 at the bus's full rate for SECONDS,
// on one channel (none given: input A of module 144, the one input) or several.
struct TRoll {
    long long Taken = 0;
    long long Lost = 0;
    double Fps = 0;
    double FrameMs = 0; // the window thread's CPU time per frame
};

TRoll Roll(double seconds, const std::vector<TChannel>& channels) {
    TRoll roll;
    platform::SimulatedPort sim;
    sim.AddModule(platform::Lpt::Lpt1, DefaultModuleAddress);
    sim.AddModule(platform::Lpt::Lpt1, 48);
    sim.SetRecording(false);
    char folder[] = "/tmp/korvan-scope-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return roll;
    TTester tester(sim, std::string(folder) + "/korvan12-scope");
    tester.Choose({platform::Lpt::Lpt1, DefaultModuleAddress, {}});
    const std::string settingsPath = std::string(folder) + "/korvan12-scope.ini";
    TScopeSettings settings;
    settings.Interval = 0.0;
    if (!WriteScopeSettings(settingsPath, settings).empty())
        return roll;
    auto source = channels.empty()
                      ? std::make_unique<TLocalSource>(tester, TModuleSettings{}, 0.0)
                      : std::make_unique<TLocalSource>(tester, TModuleSettings{}, 0.0, channels);
    TScopeSource* running = source.get();
    {
        TScopeWindow window(std::move(source), settingsPath);
        window.resize(1180, 720);
        window.show();
        PaintCount paints;
        window.Trace()->installEventFilter(&paints);
        long long paintsAtStart = 0;
        long long takenAtStart = 0;
        double startedAt = 0;
        double cpuAtStart = 0;
        const auto windowThread = [] {
            const long self = static_cast<long>(getpid());
            for (const auto& [id, time] : ThreadTimes())
                if (id == self)
                    return time;
            return 0.0;
        };
        QTimer::singleShot(1000, &window, [&] {
            paintsAtStart = paints.Count;
            takenAtStart = running->Status().Taken;
            startedAt = Seconds();
            cpuAtStart = windowThread();
        });
        QTimer::singleShot(static_cast<int>((seconds + 1) * 1000), &window, [&] {
            const double elapsed = Seconds() - startedAt;
            const TSourceStatus status = running->Status();
            const long long frames = paints.Count - paintsAtStart;
            roll.Taken = status.Taken - takenAtStart;
            roll.Lost = status.Lost;
            roll.Fps = static_cast<double>(frames) / elapsed;
            roll.FrameMs =
                (windowThread() - cpuAtStart) * 1e3 / static_cast<double>(std::max(frames, 1LL));
            window.close();
        });
        QApplication::exec();
    }
    std::string command = std::string("rm -rf ") + folder;
    if (std::system(command.c_str()) != 0)
        return {};
    return roll;
}

int Traces(double seconds) {
    FrameOfTraces();
    if (seconds <= 0)
        return 0; // the frame alone
    const std::vector<TChannel> channels = {
        {DefaultModuleAddress, InputA, Range10V},
        {DefaultModuleAddress, InputB, Range10V},
        {48, InputA, Range10V},
        {48, InputB, Range10V},
    };
    const TRoll one = Roll(seconds, {});
    const TRoll four = Roll(seconds, channels);
    std::printf("| readings taken in %.0f s at the simulated bus's full rate, four traces / one | "
                "%lld | %lld | %.3f× | — | — |\n",
                seconds, four.Taken, one.Taken,
                static_cast<double>(four.Taken) / static_cast<double>(std::max(one.Taken, 1LL)));
    std::printf(
        "| readings lost (the window's buffer full), four traces / one | %lld | %lld | — | 0 "
        "| %s |\n",
        four.Lost, one.Lost, four.Lost == 0 ? "met" : "missed");
    std::printf("| frames of the four traces per second while rolling / of one | %.1f | %.1f | "
                "%.3f× | ≥ 50 | %s |\n",
                four.Fps, one.Fps, four.Fps / one.Fps, four.Fps >= 50 ? "met" : "missed");
    std::printf("| the window thread's CPU per frame while rolling (the columns of the traces "
                "after the first taken on threads of their own), four traces / one, ms | %.3f | "
                "%.3f | %.3f× | — | — |\n",
                four.FrameMs, one.FrameMs, four.FrameMs / one.FrameMs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--frame") == 0)
        return Frame();
    if (argc >= 3 && std::strcmp(argv[1], "--rate") == 0)
        return Rate(std::atof(argv[2]),
                    argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : THistory::DefaultBound);
    if (argc >= 3 && std::strcmp(argv[1], "--idle") == 0)
        return Idle(std::atof(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "--traces") == 0)
        return Traces(std::atof(argv[2]));
    std::fprintf(stderr,
                 "usage: %s --frame | --rate SECONDS [HISTORY] | --idle SECONDS | --traces "
                 "SECONDS\n",
                 argv[0]);
    return 2;
}
