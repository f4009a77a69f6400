// korvan12-scope --sim as it ships, through its own program entry, with a probe that prints when
// the first trace was on the screen: the first paint of the trace once a sample is in the history.
// Run by bench/scope.py beside the tester window's probe (korvan_bench_window --first-poll).
#include "ScopeProgram.h"
#include "ScopeWindow.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long LaunchedNs = 0;
long long MainNs = 0;

class TraceWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || Done || watched->objectName() != "Trace")
            return false;
        auto* window = qobject_cast<TScopeWindow*>(static_cast<QWidget*>(watched)->window());
        if (window == nullptr || window->Kept().Empty())
            return false;
        Done = true;
        // After the trace's own paint, which the filter lets through first.
        QTimer::singleShot(0, window, [window] {
            const long long shown = MonotonicNs();
            std::printf("{\"trace_ms\": %.3f, \"main_ms\": %.3f}\n",
                        static_cast<double>(shown - LaunchedNs) / 1e6,
                        static_cast<double>(MainNs - LaunchedNs) / 1e6);
            std::fflush(stdout);
            window->close();
        });
        return false;
    }
    bool Done = false;
};

void Install() {
    static TraceWatch watch;
    QCoreApplication::instance()->installEventFilter(&watch);
}

} // namespace

int main(int argc, char** argv) {
    MainNs = MonotonicNs();
    std::vector<char*> arguments = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--launched-at") == 0 && i + 1 < argc)
            LaunchedNs = std::atoll(argv[++i]);
        else
            arguments.push_back(argv[i]);
    }
    if (LaunchedNs == 0) {
        std::fprintf(stderr, "usage: %s --launched-at NS [korvan12-scope's options]\n", argv[0]);
        return 2;
    }
    qAddPreRoutine(&Install);
    arguments.push_back(nullptr);
    return RunScopeProgram(static_cast<int>(arguments.size() - 1), arguments.data());
}
