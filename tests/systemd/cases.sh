#!/bin/bash
# The service's cases, played by the guest's systemd (run.sh boots it) once the system is up. Each
# case prints "SVC PASS name" or "SVC FAIL name: why" followed by what it saw, and "SVC DONE" at the
# end; then the guest powers off. Every wait is bounded.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
unit=korvan12-scpi.service
wants=/etc/systemd/system/multi-user.target.wants/$unit
passed=0
failed=0
why=""
seen=/tmp/seen
: >"$seen"
# The server's packages: the shared one first, as apt unpacks it before what depends on it.
new_debs=(/opt/svc/korvan12.deb /opt/svc/korvan12-scpi.deb)
next_debs=(/opt/svc/korvan12-next.deb /opt/svc/korvan12-scpi-next.deb)

echo "SVC BOOT $(uname -r), systemd $(systemctl --version | head -n 1 | cut -d' ' -f2) as PID 1: $(cat /proc/1/comm), up after $(cut -d' ' -f1 /proc/uptime) s"

expect() { # TEXT CONDITION...: TEXT joins the reasons unless the condition holds
    local text=$1
    shift
    "$@" || why="$why; $text"
}
absent() { [ ! -e "$1" ] && [ ! -L "$1" ]; }
not() { ! "$@"; }
starts_with() { [ "${1#"$2"}" != "$1" ]; }
row_start=$SECONDS
row() {
    local took="($((SECONDS - row_start)) s)"
    row_start=$SECONDS
    if [ -z "$why" ]; then
        passed=$((passed + 1))
        echo "SVC PASS $1 $took"
    else
        failed=$((failed + 1))
        echo "SVC FAIL $1 $took: ${why#; }"
        sed 's/^/    | /' "$seen"
    fi
    why=""
    : >"$seen"
}
run() { # a command whose output the row shows if it fails
    echo "\$ $*" >>"$seen"
    timeout 120 "$@" >>"$seen" 2>&1
}

state() { systemctl is-active "$unit" 2>/dev/null; }
enabled() { systemctl is-enabled "$unit" 2>/dev/null; }
main_pid() { systemctl show -p MainPID --value "$unit" 2>/dev/null; }
# Someone listens on TCP port 5025 (0x13A1), over IPv4 or IPv6.
listening() { awk '$2 ~ /:13A1$/ && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp /proc/net/tcp6; }
# The processes whose program is the server, deleted or not.
server_pids() {
    local exe
    for exe in /proc/[0-9]*/exe; do
        case $(readlink "$exe" 2>/dev/null) in
        */korvan12-scpi*) exe=${exe%/exe} && echo "${exe#/proc/}" ;;
        esac
    done
}
# A port some program holds through ppdev, as the kernel lists it.
ports_held() { grep -l '^ppdev' /proc/sys/dev/parport/parport*/devices/active 2>/dev/null; }
# The kernel's port at an I/O address (888: LPT1, 632: LPT2), as parportN.
port_at() {
    local file
    for file in /proc/sys/dev/parport/parport*/base-addr; do
        [ "$(cut -f1 "$file" 2>/dev/null)" = "$1" ] && basename "$(dirname "$file")"
    done
}
# Only LPT1's port is held, through ppdev, and LPT2's is free.
holds_lpt1_only() {
    [ "$(ports_held | tr '\n' ' ')" = "/proc/sys/dev/parport/$(port_at 888)/devices/active " ]
}
nrestarts() { systemctl show -p NRestarts --value "$unit" 2>/dev/null; }
# The unit's journal since it was last started: its program's lines only.
journal() {
    journalctl -b -q --no-pager -o cat \
        _SYSTEMD_INVOCATION_ID="$(systemctl show -p InvocationID --value "$unit")" 2>/dev/null
}
taken() { journal | grep -q ' taken: '; }
# The lines of one kind, and no line twice in a row: one line per change, never one per try.
lines_with() { journal | grep -c -- "$1"; }
no_repeats() { [ -z "$(journal | uniq -d)" ]; }
wait_for() { # SECONDS CONDITION...: whether it held within that time
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.5
    done
}
# One message over loopback, as a test system's raw socket sends it; its answer, or nothing.
query() {
    local answer=""
    if exec 3<>/dev/tcp/127.0.0.1/5025; then
        printf '%s\n' "$1" >&3
        IFS= read -r -t 10 answer <&3 || true
        exec 3<&-
    fi
    echo "$answer" | tr -d '\r'
}
identify() { query '*IDN?'; }
serving() { # the service runs, its program is the installed one, and it answers
    wait_for 60 listening || { why="$why; nobody listens on port 5025"; return; }
    local answer
    answer=$(identify)
    echo "*IDN? -> $answer" >>"$seen"
    expect "*IDN? answered '$answer'" starts_with "$answer" KORVAN,KORVAN-12,0,
    local pid exe
    pid=$(main_pid)
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null)
    echo "main PID $pid: $exe" >>"$seen"
    expect "the main program is $exe" [ "$exe" = /usr/lib/korvan12/korvan12-scpi ]
    expect "the running servers are $(server_pids | tr '\n' ' ')" [ "$(server_pids)" = "$pid" ]
}
show_state() {
    {
        echo "state $(state), enabled $(enabled), main PID $(main_pid), servers: $(server_pids | tr '\n' ' ')"
        ls -l "$wants" /var/lib/systemd/deb-systemd-helper-enabled 2>&1
        journalctl -b -u "$unit" --no-pager -n 8 2>&1
    } >>"$seen"
}

# -- A fresh install into a system without a desktop: installed, not enabled, not running, and
# nothing of Qt, X11 or fonts needed (this guest has none, so dpkg would fail on a dependency).
expect "dpkg -i failed" run dpkg -i "${new_debs[@]}"
desktop=$(dpkg-query -W -f='${Package}\n' | grep -E '^(libqt6|libx11|libxcb|fonts-)' | tr '\n' ' ')
expect "desktop packages installed: $desktop" [ -z "$desktop" ]
expect "enabled: $(enabled)" [ "$(enabled)" = disabled ]
expect "state: $(state)" [ "$(state)" = inactive ]
expect "$wants exists" absent "$wants"
expect "a server runs" [ -z "$(server_pids)" ]
show_state
row "install without a desktop: installed, not enabled, not running"

# -- No parallel-port driver loaded (run.sh keeps udev from loading it at boot), then the drivers
# loaded. The unit's sandbox hides /lib/modules (ProtectKernelModules=), and the reason in the
# journal is the one the program gives outside it, as a user without privileges: not loaded, with
# the command that loads it. The program runs on, serves error 201 with that reason, is not
# restarted, and takes its port once the drivers are there, one journal line per change.
said() { journal | grep -q 'parallel-port'; }
systemctl start "$unit"
wait_for 60 said
pid=$(main_pid)
inside=$(journal 2>&1 | grep -m 1 'LPT1.*parallel-port')
# The same program outside the sandbox (this system has no korvan12-cli: it needs the desktop).
outside=$(timeout 5 runuser -u nobody -- korvan12-scpi --listen 127.0.0.1:5026 2>&1 | grep -m 1 'LPT1.*parallel-port')
printf 'inside: %s\noutside: %s\n' "$inside" "$outside" >>"$seen"
for line in "$inside" "$outside"; do
    expect "not said to be not loaded" grep -q 'no parallel-port driver is loaded' <<<"$line"
    expect "no remedy 'sudo modprobe -a parport_pc ppdev'" grep -q 'sudo modprobe -a parport_pc ppdev' <<<"$line"
    expect "said to have no support" not grep -q 'no parallel-port support' <<<"$line"
done
expect "the journal's line is not '$inside'" starts_with "$inside" "waiting for LPT1 (ports 0x378-0x37A): "
answer=$(query 'SOUR:VOLT 1;:SYST:ERR?')
echo "SOUR:VOLT 1;:SYST:ERR? -> $answer" >>"$seen"
expect "answered '$answer'" starts_with "$answer" "201,\"Module not answering;$inside"
# Tries 0, 0.5, 1.5, 3.5 and 7.5 s after the start; a restart would have come 5 s after an end.
sleep 12
expect "restarted $(nrestarts) times" [ "$(nrestarts)" = 0 ]
expect "main PID $pid became $(main_pid)" [ "$(main_pid)" = "$pid" ]
expect "state: $(state)" [ "$(state)" = active ]
expect "$(lines_with '^waiting for ') waiting lines while nothing changed" [ "$(lines_with '^waiting for ')" = 1 ]
# The kernel's drivers, the device nodes by udev (group lp).
modprobe -a parport_pc ppdev
udevadm settle -t 30
expect "the port not taken within 15 s of the drivers" wait_for 15 taken
expect "not holding LPT1 alone: $(ports_held | tr '\n' ' ')" holds_lpt1_only
expect "a line twice in a row" no_repeats
expect "$(lines_with ' taken: ') taken lines" [ "$(lines_with ' taken: ')" = 1 ]
expect "restarted $(nrestarts) times" [ "$(nrestarts)" = 0 ]
expect "main PID $pid became $(main_pid)" [ "$(main_pid)" = "$pid" ]
journal >>"$seen"
systemctl stop "$unit"
systemctl reset-failed "$unit" 2>/dev/null
row "no driver, then the drivers loaded: serves 201 with the journal's reason, takes its port, no restart"

# -- Another program holds LPT1 when the service starts: it serves 201 naming the holder, and takes
# the port within the longest back-off (10 s) once the holder ends; one line per change.
lpt1=/dev/$(port_at 888)
/opt/svc/hold-port "$lpt1" exclusive >/tmp/holder &
holder=$!
wait_for 10 grep -q holding /tmp/holder || why="$why; the holder did not claim $lpt1"
systemctl start "$unit"
waiting() { journal | grep -q '^waiting for LPT1'; }
expect "no waiting line" wait_for 30 waiting
pid=$(main_pid)
line=$(journal | grep -m 1 '^waiting for LPT1')
expect "the holder is not named: '$line'" [ "$line" = "waiting for LPT1 ($lpt1): busy, another program has $lpt1 open (close it; fuser -v $lpt1 names it)" ]
answer=$(query 'MEAS?;:SYST:ERR?')
echo "MEAS?;:SYST:ERR? -> $answer" >>"$seen"
expect "answered '$answer'" starts_with "$answer" "9.910000E+37;201,\"Module not answering;1 of 1 readings without the identification byte: waiting for LPT1 ($lpt1): busy, another program has $lpt1 open"
sleep 8 # tries 0, 0.5, 1.5, 3.5 and 7.5 s after the start: the next one 8 s later
kill "$holder"
wait "$holder" 2>/dev/null
released=$SECONDS
expect "the port not taken within 12 s of its release" wait_for 12 taken
took=$((SECONDS - released))
echo "taken $took s after the release" >>"$seen"
expect "taken $took s after the release" [ "$took" -le 11 ]
expect "not holding LPT1 alone: $(ports_held | tr '\n' ' ')" holds_lpt1_only
expect "$(lines_with '^waiting for ') waiting lines" [ "$(lines_with '^waiting for ')" = 1 ]
expect "$(lines_with ' taken: ') taken lines" [ "$(lines_with ' taken: ')" = 1 ]
expect "restarted $(nrestarts) times" [ "$(nrestarts)" = 0 ]
expect "main PID $pid became $(main_pid)" [ "$(main_pid)" = "$pid" ]
journal >>"$seen"
systemctl stop "$unit"
row "port held, then released: serves 201 naming the holder, takes the port ${took} s after"

# -- Enabled and started: it serves over loopback and holds its port through ppdev.
expect "systemctl enable --now failed" run systemctl enable --now "$unit"
expect "enabled: $(enabled)" [ "$(enabled)" = enabled ]
expect "no $wants" [ -L "$wants" ]
serving
expect "not holding LPT1 alone through ppdev: $(ports_held | tr '\n' ' ')" wait_for 10 holds_lpt1_only
ls -l /dev/parport* >>"$seen" 2>&1
show_state
row "enable and start: serves *IDN? on loopback and holds LPT1 alone through ppdev"

# -- The administrator's way after each change of port or address, ten times in a row as quickly
# as systemctl goes (faster than any start limit, systemd's default one too, allows): every restart
# is done, none refused as a start repeated too quickly, and it serves after them.
ini=/var/lib/korvan12/korvan12.ini
cp -p "$ini" /tmp/korvan12.ini.before
started=$SECONDS
refused=0
for i in $(seq 10); do
    printf '[Setup]\nPort=LPT1\nAddress=%d\n' $((140 + i)) >"$ini"
    run systemctl restart "$unit" || refused=$((refused + 1))
    expect "state after restart $i: $(state)" [ "$(state)" = active ]
done
echo "ten restarts in $((SECONDS - started)) s" >>"$seen"
expect "$refused of 10 restarts refused" [ $refused -eq 0 ]
refusals=$(journalctl -b -u "$unit" -q --no-pager 2>&1 | grep -ci 'too quickly')
expect "systemd says $refusals times: start request repeated too quickly" [ "$refusals" = 0 ]
cp -p /tmp/korvan12.ini.before "$ini"
run systemctl restart "$unit"
serving
show_state
row "ten restarts after settings changes in a row: none refused, serves after them"

# -- With the unit's own options, four clients connect, are answered and sit idle, taking every
# slot: a fifth, trying once a second, is refused at once until the one silent the longest gives
# way to it (30 s after its last message), and is answered within a minute; the other three are
# served on. A write to a reset connection is made in a subshell, which its SIGPIPE ends.
sitting=()
for n in 1 2 3 4; do
    if ! exec {fd}<>/dev/tcp/127.0.0.1/5025; then
        why="$why; sitting client $n cannot connect"
        continue
    fi
    sitting+=("$fd")
    answer=""
    (printf '*IDN?\n' >&"$fd") 2>/dev/null && IFS= read -r -t 10 answer <&"$fd"
    expect "sitting client $n answered '$answer'" starts_with "$answer" KORVAN,KORVAN-12,0,
done
sat=$SECONDS
answer=""
until starts_with "$answer" KORVAN,KORVAN-12,0, || [ $((SECONDS - sat)) -ge 60 ]; do
    sleep 1
    answer=$(identify 2>/dev/null)
done
took=$((SECONDS - sat))
echo "a fifth client answered '$answer' $took s after four sat idle" >>"$seen"
expect "a fifth client not answered within a minute: '$answer'" starts_with "$answer" KORVAN,KORVAN-12,0,
expect "no refusal logged while the four were busy" [ "$(lines_with ' refused: all 4 connections busy, none idle for 30 s')" -ge 1 ]
expect "$(lines_with ' gave way to ') clients gave way, not 1" [ "$(lines_with ' gave way to ')" = 1 ]
still=0
for fd in "${sitting[@]}"; do
    answer=""
    (printf '*OPC?\n' >&"$fd") 2>/dev/null && IFS= read -r -t 10 answer <&"$fd"
    [ "$(echo "$answer" | tr -d '\r')" = 1 ] && still=$((still + 1))
done
expect "$still of the sitting clients served on, not 3" [ "$still" = 3 ]
for fd in "${sitting[@]}"; do
    exec {fd}<&-
done
journal | grep -E ' (connected|refused|disconnected)' | tail -n 8 >>"$seen"
row "four clients sit idle: a fifth is answered within a minute ($took s after they sat)"

# -- Opened to a lab network by the manual's drop-in, with --announce: inside the unit's sandbox it
# reaches avahi-daemon over the system bus, and avahi-browse finds it at the lab address. Without
# the drop-in, on loopback only again, it is not announced.
dropin=/etc/systemd/system/$unit.d/lab-network.conf
lab=192.0.2.10
journal_has() { journalctl -b -u "$unit" -q --no-pager -o cat 2>/dev/null | grep -qF "$1"; }
announced() {
    timeout 30 avahi-browse -rpt _scpi-raw._tcp 2>/dev/null |
        grep -qF "=;lab0;IPv4;KORVAN-12\\032on\\032$(hostname);_scpi-raw._tcp;local;$(hostname).local;$lab;5025;\"txtvers=1\""
}
expect "no lab interface" run sh -c "modprobe dummy && ip link add lab0 type dummy && ip link set lab0 multicast on && ip address add $lab/24 dev lab0 && ip link set lab0 up"
expect "avahi-daemon: $(systemctl is-active avahi-daemon)" wait_for 30 systemctl -q is-active avahi-daemon
mkdir -p "$(dirname "$dropin")"
printf '[Service]\nExecStart=\nExecStart=/usr/bin/korvan12-scpi --idle-timeout 600 --listen 0.0.0.0:5025 --http 0.0.0.0:80 --allow 192.0.2.0/24 --announce\nIPAddressAllow=192.0.2.0/24\nAmbientCapabilities=CAP_NET_BIND_SERVICE\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n' >"$dropin"
systemctl daemon-reload
expect "systemctl restart failed" run systemctl restart "$unit"
serving
expect "the journal does not say it is announced" wait_for 60 journal_has 'announced on the network as "KORVAN-12 on'
expect "avahi-browse does not find it at $lab:5025" wait_for 30 announced
expect "the journal says the bus cannot be reached" not journal_has 'cannot be reached on the system bus'
run avahi-browse -rpt _scpi-raw._tcp
show_state
row "opened to a lab network by a drop-in: announced through avahi-daemon from the sandbox"
# The same drop-in's web side on port 80: the identification and the metrics from the lab's
# address, the page and the instrument announced, and the one capability that binds port 80 the
# only one the program has.
capabilities() { grep -E '^Cap(Eff|Prm|Bnd):' "/proc/$(systemctl show -p MainPID --value "$unit")/status" | tr '\n' ' '; }
identification=$(timeout 10 curl -sS "http://$lab/lxi/identification" 2>&1)
expect "the identification from $lab:80: $identification" grep -qF "<InstrumentAddressString>TCPIP::$(hostname)::5025::SOCKET</InstrumentAddressString>" <<<"$identification"
metrics=$(timeout 10 curl -sS "http://$lab/metrics" 2>&1)
expect "the metrics from $lab:80: $metrics" grep -qx 'korvan12_port_up [01]' <<<"$metrics"
expect "the journal does not say it serves HTTP on port 80" journal_has 'web page, identification and metrics on http://0.0.0.0:80/'
lxi_found() { timeout 30 avahi-browse -rpt _lxi._tcp 2>/dev/null | grep -qF ";$lab;80;"; }
expect "avahi-browse does not find _lxi._tcp at $lab:80" wait_for 30 lxi_found
expect "its capabilities are not CAP_NET_BIND_SERVICE alone: $(capabilities)" [ "$(capabilities)" = "CapPrm:	0000000000000400 CapEff:	0000000000000400 CapBnd:	0000000000000400 " ]
run avahi-browse -rpt _lxi._tcp
row "the drop-in's web side on port 80: identification and metrics, _lxi._tcp, one capability"
rm -f "$dropin"
systemctl daemon-reload
expect "systemctl restart failed" run systemctl restart "$unit"
serving
expect "avahi-browse still finds it" wait_for 30 not announced
expect "port 80 still answers" not timeout 10 curl -sS -o /dev/null "http://$lab/metrics"
expect "it keeps a capability without the drop-in: $(capabilities)" [ "$(capabilities)" = "CapPrm:	0000000000000000 CapEff:	0000000000000000 CapBnd:	0000000000000000 " ]
run avahi-browse -rpt _scpi-raw._tcp
show_state
row "the drop-in removed: on loopback only, not announced, no web side, no capability"

# -- VXI-11 by a drop-in, with rpcbind as Debian starts it (its socket unit): from inside the
# unit's sandbox the program registers both programs, a client that asks rpcbind on port 111
# reaches the core channel and is answered, and a stop withdraws them.
# rpcbind's own list (rpcinfo without a host asks it over its local socket): the program at the
# port, as a universal address (0.0.0.0.19.166 for port 5030).
rpc_listed() { rpcinfo 2>/dev/null | grep -Eq "^ *$1 +1 +tcp +0\.0\.0\.0\.$(($2 / 256))\.$(($2 % 256)) "; }
expect "rpcbind.socket: $(systemctl is-active rpcbind.socket)" wait_for 30 systemctl -q is-active rpcbind.socket
printf '[Service]\nExecStart=\nExecStart=/usr/bin/korvan12-scpi --idle-timeout 600 --vxi11 127.0.0.1:5030\n' >"$dropin"
systemctl daemon-reload
expect "systemctl restart failed" run systemctl restart "$unit"
serving
expect "the journal does not say it registered" wait_for 60 journal_has 'VXI-11 registered with rpcbind (core channel on port 5030, abort channel on port 5031)'
expect "rpcbind does not list the core channel at 5030" wait_for 30 rpc_listed 395183 5030
expect "rpcbind does not list the abort channel at 5031" rpc_listed 395184 5031
answer=$(timeout 30 /opt/svc/vxi11-query '*IDN?' 2>>"$seen")
echo "*IDN? over VXI-11 -> $answer" >>"$seen"
expect "*IDN? over VXI-11 answered '$answer'" starts_with "$answer" KORVAN,KORVAN-12,0,
run rpcinfo
show_state
row "VXI-11 by a drop-in: registered with Debian's rpcbind from the sandbox and answered over it"
expect "systemctl stop failed" run systemctl stop "$unit"
expect "rpcbind still lists the core channel" wait_for 30 not rpc_listed 395183 5030
expect "rpcbind still lists the abort channel" not rpc_listed 395184 5031
rm -f "$dropin"
systemctl daemon-reload
expect "systemctl start failed" run systemctl start "$unit"
serving
run rpcinfo
show_state
row "VXI-11's drop-in removed: withdrawn from rpcbind at the stop, served without VXI-11 again"

# -- An upgrade and a reinstall while it runs: the new program replaces the old one.
for step in "upgrade" "reinstall of the same version"; do
    before=$(main_pid)
    expect "dpkg -i failed" run dpkg -i "${next_debs[@]}"
    after=$(main_pid)
    expect "main PID $before before and $after after" [ "$after" != "$before" -a "$after" != 0 ]
    expect "state: $(state)" [ "$(state)" = active ]
    expect "enabled: $(enabled)" [ "$(enabled)" = enabled ]
    serving
    show_state
    row "$step while it runs: the new program runs (PID $before -> $after, not deleted)"
done

# -- Remove: stopped, its ports and the TCP port free.
expect "dpkg -r failed" run dpkg -r korvan12-scpi korvan12
expect "state: $(state)" [ "$(state)" != active ]
expect "servers still run: $(server_pids | tr '\n' ' ')" [ -z "$(server_pids)" ]
expect "someone still listens on port 5025" not listening
expect "ports held: $(ports_held | tr '\n' ' ')" [ -z "$(ports_held)" ]
show_state
row "remove: stopped, printer ports and TCP port 5025 free"

# -- Purge: nothing left of the service, nor of the package.
expect "dpkg --purge failed" run dpkg --purge korvan12-scpi korvan12
expect "$wants is left" absent "$wants"
left=$(find /etc/systemd /var/lib/systemd /var/lib/korvan12 /usr/lib/korvan12 -name '*korvan12*' 2>/dev/null)
expect "left: $left" [ -z "$left" ]
expect "dpkg still lists them" not dpkg-query -W korvan12 korvan12-scpi >/dev/null 2>&1
show_state
row "purge: no link, no state, no file left"

# -- A fresh install after the purge is not enabled.
expect "dpkg -i failed" run dpkg -i "${new_debs[@]}"
expect "enabled: $(enabled)" [ "$(enabled)" = disabled ]
expect "state: $(state)" [ "$(state)" = inactive ]
expect "$wants exists" absent "$wants"
systemctl daemon-reload
expect "after a reload (a boot), enabled: $(enabled)" [ "$(enabled)" = disabled ]
show_state
row "install after purge: not enabled, not running"

# -- The single package 0.2.0-1 before these, its service enabled and running with the bench's
# settings, upgraded by the server's packages with apt: the old package upgraded by korvan12, not
# removed; the settings as they were, with their mode and group; the service still enabled, and
# restarted on the new program; the window's programs gone with the old package. Then a purge of
# both leaves nothing.
expect "dpkg --purge failed" run dpkg --purge korvan12-scpi korvan12
expect "dpkg -i of 0.2.0-1 failed" run dpkg -i /opt/svc/korvan12-0.2.deb
printf '[Setup]\nPort=LPT1\nAddress=150\n' >"$ini"
chmod 0660 "$ini"
expect "systemctl enable --now failed" run systemctl enable --now "$unit"
serving
before=$(main_pid)
expect "apt-get install failed" run env DEBIAN_FRONTEND=noninteractive apt-get install -y "${new_debs[@]}"
after=$(main_pid)
expect "korvan12 is $(dpkg-query -W -f='${Version} ${db:Status-Abbrev}' korvan12)" \
    [ "$(dpkg-query -W -f='${Version} ${db:Status-Abbrev}' korvan12)" = "$(dpkg-deb -f /opt/svc/korvan12.deb Version) ii " ]
expect "the settings became: $(cat "$ini" 2>&1)" [ "$(cat "$ini" 2>&1)" = $'[Setup]\nPort=LPT1\nAddress=150' ]
expect "the settings are $(stat -c '%U:%G %a' "$ini" /var/lib/korvan12 | tr '\n' ' ')" \
    [ "$(stat -c '%U:%G %a' "$ini" /var/lib/korvan12 | tr '\n' ' ')" = "root:lp 660 root:lp 2775 " ]
expect "enabled: $(enabled)" [ "$(enabled)" = enabled ]
expect "no $wants" [ -L "$wants" ]
expect "state: $(state)" [ "$(state)" = active ]
expect "main PID $before before and $after after" [ "$after" != "$before" -a "$after" != 0 ]
expect "the unit is gone" [ -f /usr/lib/systemd/system/$unit ]
expect "the window's program is left" absent /usr/bin/korvan12-sim
serving
show_state
row "upgrade from 0.2.0-1, enabled and running: settings kept, still enabled, restarted (PID $before -> $after)"
expect "dpkg --purge failed" run dpkg --purge korvan12-scpi korvan12
expect "$wants is left" absent "$wants"
left=$(find /etc/systemd /var/lib/systemd /var/lib/korvan12 /usr/lib/korvan12 /usr/lib/systemd /usr/lib/sysusers.d -name '*korvan12*' 2>/dev/null)
expect "left: $left" [ -z "$left" ]
expect "a server runs" [ -z "$(server_pids)" ]
show_state
row "purge after the upgrade from 0.2.0-1: no link, no state, no file left"

echo "SVC DONE passed $passed failed $failed"
sync
systemctl poweroff --force --force
