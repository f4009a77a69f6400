#!/bin/sh
# /init of the real-kernel test's guest: sets up a small Debian-like system (devtmpfs, the accounts
# tester in lp, outsider, late), then plays the table of cases for the boot named on the kernel
# command line and powers off. Every result is a line on the console: "VM PASS name",
# "VM FAIL name: why" followed by what the command printed, and "VM DONE" at the end.
/bin/busybox --install -s
export PATH=/usr/bin:/usr/sbin:/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
chmod 1777 /tmp
exec >/dev/console 2>&1

KERNEL=$(uname -r)
MODULES=/lib/modules/$KERNEL
BOOT=$(sed -n 's/.*korvan\.boot=\([a-z0-9]*\).*/\1/p' /proc/cmdline)

cat >/etc/passwd <<'EOT'
root:x:0:0:root:/root:/bin/sh
tester:x:1000:1000::/home/tester:/bin/sh
outsider:x:1001:1001::/home/outsider:/bin/sh
late:x:1002:1002::/home/late:/bin/sh
EOT
cat >/etc/group <<'EOT'
root:x:0:
lp:x:7:tester
tester:x:1000:
outsider:x:1001:
late:x:1002:
EOT
echo "/bin/sh" >/etc/shells
for user in tester outsider late; do
    mkdir -p /home/$user
    chown $user:$user /home/$user
done

load() {
    for module in "$@"; do
        insmod "$(find "$MODULES" -name "$module.ko" | head -n 1)" || echo "VM NOTE insmod $module failed"
    done
    # What Debian's udev rules make of the nodes: group lp, mode 0660.
    for node in /dev/parport* /dev/lp*; do
        [ -c "$node" ] && chgrp lp "$node" && chmod 0660 "$node"
    done
    return 0
}
unload() {
    for module in "$@"; do
        rmmod "$module" || echo "VM NOTE rmmod $module failed"
    done
}

# Runs a command line as a user (with a fresh session's groups) under a time limit.
run_as() {
    user=$1
    shift
    if [ "$user" = root ]; then
        XDG_RUNTIME_DIR=/tmp/runtime-root timeout 120 sh -c "$*"
    else
        timeout 120 su -s /bin/sh "$user" -c "export XDG_RUNTIME_DIR=/tmp/runtime-$user; $*"
    fi
}
for user in root tester outsider late; do
    mkdir -p /tmp/runtime-$user
    chown $user /tmp/runtime-$user
    chmod 0700 /tmp/runtime-$user
done

passed=0
failed=0
# A case: NAME USER STATUS COMMAND, then its expectations on standard input, one a line:
#   +TEXT  printed (standard output or error)      -TEXT  not printed
#   =LINE  a whole line printed                      !LINE  no such whole line
#   stderr=N  exactly N lines on standard error    quiet  nothing printed at all
judge() {
    name=$1
    want=$2
    got=$3
    why=""
    [ "$got" = "$want" ] || why="exit status $got, not $want"
    cat /tmp/out /tmp/err >/tmp/all
    while IFS= read -r expect; do
        case $expect in
        +*) grep -qF -- "${expect#+}" /tmp/all || why="$why; missing '${expect#+}'" ;;
        -*) grep -qF -- "${expect#-}" /tmp/all && why="$why; printed '${expect#-}'" ;;
        stderr=*)
            lines=$(wc -l </tmp/err)
            [ "$lines" = "${expect#stderr=}" ] || why="$why; $lines lines on standard error, not ${expect#stderr=}"
            ;;
        =*) grep -qxF -- "${expect#=}" /tmp/all || why="$why; no line '${expect#=}'" ;;
        !*) grep -qxF -- "${expect#!}" /tmp/all && why="$why; printed the line '${expect#!}'" ;;
        quiet) [ -s /tmp/all ] && why="$why; printed something" ;;
        "") ;;
        *) why="$why; bad expectation '$expect'" ;;
        esac
    done
    if [ -z "$why" ]; then
        passed=$((passed + 1))
        echo "VM PASS $name"
    else
        failed=$((failed + 1))
        echo "VM FAIL $name: ${why#; }"
        sed 's/^/    | /' /tmp/all
    fi
}
case_() {
    name=$1
    user=$2
    want=$3
    shift 3
    run_as "$user" "$*" >/tmp/out 2>/tmp/err </dev/null
    judge "$name" "$want" $?
}

# The window, offscreen: started as USER, given until both ports are claimed (or 60 s), then a
# second more to say anything it has to say, then ended. Expectations as for case_, on what it
# printed; "held parportN" is what the proc tree showed. Qt's own warnings are turned off (its
# offscreen platform warns of what it cannot do for a window); the program's lines are not Qt's.
window_case() {
    name=$1
    user=$2
    shift 2
    if [ "$user" = root ]; then
        QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=default.warning=false XDG_RUNTIME_DIR=/tmp/runtime-root korvan12 >/tmp/out 2>/tmp/err </dev/null &
    else
        su -s /bin/sh "$user" -c "export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=default.warning=false XDG_RUNTIME_DIR=/tmp/runtime-$user; exec korvan12" >/tmp/out 2>/tmp/err </dev/null &
    fi
    pid=$!
    for _ in $(seq 600); do
        held=""
        for port in "$@"; do
            active=$(cat /proc/sys/dev/parport/$port/devices/active 2>/dev/null)
            [ -n "$active" ] && [ "$active" != none ] && held="$held held $port"
        done
        if [ $# -eq 0 ]; then
            [ -s /tmp/err ] && break
        elif [ "$(echo $held | wc -w)" -eq $(($# * 2)) ]; then
            break
        fi
        sleep 0.1
    done
    sleep 1
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    echo "$held" >>/tmp/out
    judge "$name" 0 0
}

# The live view as a user, offscreen, with its own settings choosing input B: it must hold the
# port while it runs, release it when SIGTERM closes its window, and say what it read. A fourth
# argument names a function run while it holds the port (by default it runs for 2 s), which may
# set port anew where the port comes back under another number.
scope_case() {
    name=$1
    user=$2
    port=$3
    during=${4:-}
    home=/home/$user
    [ "$user" = root ] && home=/root
    mkdir -p "$home/.config/korvan12-scope"
    printf '[Scope]\nInput=1\nInterval=0.01\n' >"$home/.config/korvan12-scope/korvan12-scope.ini"
    [ "$user" = root ] || chown -R "$user:$user" "$home/.config"
    su -s /bin/sh "$user" -c "export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES=default.warning=false XDG_RUNTIME_DIR=/tmp/runtime-$user; exec korvan12-scope" >/tmp/out 2>/tmp/err </dev/null &
    pid=$!
    held=""
    for _ in $(seq 600); do
        active=$(cat /proc/sys/dev/parport/$port/devices/active 2>/dev/null)
        if [ -n "$active" ] && [ "$active" != none ]; then
            held="held $port"
            break
        fi
        sleep 0.1
    done
    if [ -n "$during" ]; then
        $during
    else
        sleep 2
    fi
    kill -TERM $pid 2>/dev/null
    wait $pid
    got=$?
    active=$(cat /proc/sys/dev/parport/$port/devices/active 2>/dev/null)
    [ "$active" = none ] && held="$held released $port"
    echo "$held" >>/tmp/out
    judge "$name" 0 $got
}

# A case as "late", whose session began before late was added to group lp.
late_case() {
    name=$1
    want=$2
    shift 2
    rm -f /tmp/started /tmp/go
    timeout 120 su -s /bin/sh late -c "touch /tmp/started; until [ -e /tmp/go ]; do sleep 0.1; done; $*" >/tmp/out 2>/tmp/err </dev/null &
    pid=$!
    until [ -e /tmp/started ]; do sleep 0.1; done
    sed -i 's/^lp:x:7:tester$/lp:x:7:tester,late/' /etc/group
    touch /tmp/go
    wait $pid
    got=$?
    sed -i 's/^lp:x:7:tester,late$/lp:x:7:tester/' /etc/group
    judge "$name" "$want" $got
}

# Another program with /dev/parportN claimed ("exclusive" or shared) until stop_holder.
start_holder() {
    /opt/vm/hold-port "$@" >/tmp/holder &
    holder=$!
    for _ in $(seq 100); do
        grep -q holding /tmp/holder && return 0
        sleep 0.1
    done
    echo "VM NOTE the holder did not claim $1"
}
stop_holder() {
    kill $holder
    wait $holder 2>/dev/null
}

export HOME=/root
mkdir -p /root
echo "VM BOOT $BOOT on $KERNEL"
. /opt/vm/cases.sh
echo "VM DONE passed $passed failed $failed"
sync
poweroff -f
