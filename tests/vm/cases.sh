# The table of cases of the real-kernel test, sourced by guest.sh for each boot. Each case_ is a
# name, the user, the exit status expected and a command line; the lines under it say what must
# (+) and must not (-) be printed (see guest.sh). The kernel's numbering here: parport0 is the
# port at 0x278 and parport1 the one at 0x378, as the firmware lists them.

boot_ports() {
    # -- No parallel-port driver at all.
    case_ "no driver: root reaches the port by raw I/O" root 0 korvan12-cli doctor <<'X'
+kernel ports: none (no parport driver)
+raw port I/O: LPT1 available, LPT2 available
+LPT1 opened: ports 0x378-0x37A
+module at LPT1 address 144: does not answer (identification byte 255)
=usable: LPT1
X
    case_ "no driver: root reads the port and finds no module" root 1 korvan12-cli read <<'X'
+Control byte (244): 255
+no module answers at LPT1 address 144
X
    case_ "no driver: a member of lp" tester 1 korvan12-cli doctor <<'X'
+no parallel-port driver is loaded, and raw port I/O is not allowed (it needs root)
+remedy: sudo modprobe -a parport_pc ppdev
=not usable: LPT1
X
    case_ "no driver: read stops at once, no rows" tester 1 korvan12-cli read --samples 0 --format csv <<'X'
+korvan12-cli: LPT1 (ports 0x378-0x37A): no parallel-port driver is loaded
-seconds,id
-255
X
    case_ "no driver: scan --all lists no address" tester 1 korvan12-cli scan --all <<'X'
+no parallel-port driver is loaded
-255
-port  address
X
    case_ "no driver: write does not blame the module" tester 1 korvan12-cli write 2048 <<'X'
+no parallel-port driver is loaded
-no module answers
X
    case_ "no driver: selftest does not blame the module" tester 1 korvan12-cli selftest <<'X'
+no parallel-port driver is loaded
-every register reads 255
-FAIL
X

    # -- Results that cannot be written fail every command, with the reason.
    case_ "output to a full device: version" root 1 "korvan12-cli --version >/dev/full" <<'X'
+korvan12-cli: cannot write the results to standard output: No space left on device
X
    case_ "output to a full device: doctor" root 1 "korvan12-cli doctor --sim >/dev/full" <<'X'
+korvan12-cli: cannot write the results to standard output: No space left on device
X
    case_ "output closed: selftest" root 1 "korvan12-cli selftest --sim >&-" <<'X'
+korvan12-cli: cannot write the results to standard output: Bad file descriptor
X
    case_ "output closed: help" root 1 "korvan12-cli --help >&-" <<'X'
+korvan12-cli: cannot write the results to standard output: Bad file descriptor
X

    mkdir -p /tmp/root-only
    chmod 0755 /tmp/root-only
    case_ "a picture in a folder the user cannot write is refused before the run" tester 1 korvan12-cli read --sim --plot /tmp/root-only/run.png <<'X'
+korvan12-cli: cannot write the picture /tmp/root-only/run.png: the folder /tmp/root-only cannot be written (Permission denied)
-Control byte
X

    # -- A kernel without parallel-port support: no parport module to load.
    mv "$MODULES/kernel/drivers/parport" /tmp/parport-modules
    case_ "a kernel without parallel-port support" tester 1 korvan12-cli doctor <<'X'
+this kernel has no parallel-port support
+module at LPT1 address 144: not looked for (LPT1 was not opened)
-modprobe
-group lp
-identification byte
=not usable: LPT1
X
    case_ "a kernel without parallel-port support: a user outside lp hears of the group too" outsider 1 korvan12-cli doctor <<'X'
+this kernel has no parallel-port support
+problem: group lp: outsider is not in group lp, which every parallel-port device belongs to
+remedy: sudo adduser outsider lp, then log out and in again
=not usable: LPT1
X
    case_ "a kernel without parallel-port support: root is told of no group" root 0 korvan12-cli doctor <<'X'
+this kernel has no parallel-port support
-group lp
=usable: LPT1
X
    case_ "a kernel without parallel-port support: read" tester 1 korvan12-cli read <<'X'
+this kernel has no parallel-port support
-modprobe
-Control byte
X
    mv /tmp/parport-modules "$MODULES/kernel/drivers/parport"

    # -- The modules folder there but unreadable, as a service's sandbox shows it
    # (ProtectKernelModules=): the kernel's configuration tells, and nothing told means not loaded.
    mount -t tmpfs -o mode=000 tmpfs "$MODULES"
    case_ "modules hidden, no configuration: not loaded, not unsupported" tester 1 korvan12-cli doctor <<'X'
+no parallel-port driver is loaded
+remedy: sudo modprobe -a parport_pc ppdev
-no parallel-port support
=not usable: LPT1
X
    mkdir -p /boot
    printf 'CONFIG_PARPORT_1284=y\n# CONFIG_PARPORT is not set\n' >"/boot/config-$KERNEL"
    case_ "modules hidden, a kernel configured without parport" tester 1 korvan12-cli doctor <<'X'
+this kernel has no parallel-port support
-modprobe
=not usable: LPT1
X
    rm -f "/boot/config-$KERNEL"
    umount "$MODULES"

    # -- parport only: the proc tree, no port.
    load parport
    case_ "parport only: root uses raw I/O where the kernel has no port" root 0 korvan12-cli doctor <<'X'
+kernel ports: none
+LPT1 opened: ports 0x378-0x37A
=usable: LPT1
X
    case_ "parport only: a member of lp is told to load the port driver" tester 1 korvan12-cli doctor <<'X'
+module parport_pc is not loaded
+remedy: sudo modprobe -a parport_pc ppdev
=not usable: LPT1
X

    # -- parport_pc without ppdev: the kernel's driver has the ports.
    load parport_pc
    case_ "parport_pc without ppdev: root gets no raw I/O on the driver's port" root 1 korvan12-cli doctor <<'X'
+parport1: base 0x378, used as LPT1
+module ppdev is not loaded
+remedy: sudo modprobe ppdev
+LPT1 opened: no
+module at LPT1 address 144: not looked for (LPT1 was not opened)
-identification byte
=not usable: LPT1
X
    case_ "parport_pc without ppdev: read as root stops" root 1 korvan12-cli read <<'X'
+korvan12-cli: LPT1 (/dev/parport1): no such device: module ppdev is not loaded
+korvan12-cli: LPT2 (/dev/parport0): no such device: module ppdev is not loaded
-Control byte
X
    case_ "parport_pc without ppdev: a member of lp" tester 1 korvan12-cli doctor <<'X'
+remedy: sudo modprobe ppdev
=not usable: LPT1
X

    # -- ppdev.
    load ppdev
    case_ "ppdev: root" root 0 korvan12-cli doctor <<'X'
+LPT1 opened: /dev/parport1
+module at LPT1 address 144: does not answer (identification byte 255)
=usable: LPT1
-problem:
X
    case_ "ppdev: a member of lp" tester 0 korvan12-cli doctor <<'X'
+/dev/parport1: owner root, group lp, mode 0660; you can open it
+LPT1 opened: /dev/parport1
=usable: LPT1
X
    case_ "ppdev: a member of lp reads, no module" tester 1 korvan12-cli read --samples 2 --interval 0 <<'X'
+Control byte (244): 255
+2 of 2 samples without the identification byte: no module answers at LPT1 address 144 (identification byte 255, not 244)
stderr=1
X
    case_ "ppdev: a user outside lp" outsider 1 korvan12-cli doctor <<'X'
+permission denied (root:lp mode 0660), and outsider is not in group lp
+remedy: sudo adduser outsider lp, then log out and in again
=not usable: LPT1
X
    case_ "ppdev: a user outside lp reads" outsider 1 korvan12-cli read <<'X'
+korvan12-cli: LPT1 (/dev/parport1): permission denied (root:lp mode 0660), and outsider is not in group lp; sudo adduser outsider lp, then log out and in again
-Control byte
X
    late_case "ppdev: a member whose session predates the group" 1 korvan12-cli doctor <<'X'
+late was added to group lp after this session began
+remedy: log out and in again
=not usable: LPT1
X
    late_case "ppdev: a member whose session predates the group reads" 1 korvan12-cli read <<'X'
+korvan12-cli: LPT1 (/dev/parport1): late was added to group lp after this session began; a running session keeps its old groups; log out and in again
-add your user to group lp
-Control byte
X
    window_case "ppdev: the window as root holds both ports and prints nothing" root parport0 parport1 <<'X'
+held parport0 held parport1
stderr=0
X
    window_case "ppdev: the window as a member of lp holds both ports and prints nothing" tester parport0 parport1 <<'X'
+held parport0 held parport1
stderr=0
X

    # -- Another program holds the port.
    start_holder /dev/parport1 exclusive
    case_ "another program holds the port" tester 1 korvan12-cli doctor <<'X'
+another program has /dev/parport1 open
=not usable: LPT1
X
    case_ "another program holds the port: read stops" tester 1 korvan12-cli read <<'X'
+korvan12-cli: LPT1 (/dev/parport1): busy, another program has /dev/parport1 open
-Control byte
X
    stop_holder

    # -- The printer driver lp.
    load lp
    case_ "lp loaded" root 1 korvan12-cli doctor <<'X'
+held by: lp
+the printer driver lp is registered on the port (unload it: sudo modprobe -r lp)
=not usable: LPT1
X
    unload ppdev
    case_ "lp loaded, ppdev not: no raw I/O on the port lp is on" root 1 korvan12-cli doctor <<'X'
+remedy: sudo modprobe ppdev
+sudo modprobe -r lp
+LPT1 opened: no
=not usable: LPT1
X
    window_case "lp loaded, ppdev not: the window says so" root <<'X'
+korvan12: LPT1 (/dev/parport1): no such device: module ppdev is not loaded
X
    unload lp
    load ppdev

    # -- lp registered after another program, so that the kernel lists only the program; then
    # the program ends and the kernel lists nobody while lp is still registered.
    start_holder /dev/parport1
    load lp
    stop_holder
    case_ "lp registered but not listed" root 1 korvan12-cli doctor <<'X'
+the printer driver lp is registered on the port (unload it: sudo modprobe -r lp)
-unplugged
+problem: LPT1
=not usable: LPT1
X
    case_ "lp registered but not listed: read" tester 1 korvan12-cli read <<'X'
+korvan12-cli: LPT1 (/dev/parport1): busy, the printer driver lp is registered on the port (unload it: sudo modprobe -r lp)
-unplugged
-Control byte
X
    unload lp

    module_cases
}

# The test's own port with a module behind it, in place of parport_pc, through the real ppdev.
module_cases() {
    unload parport_pc
    insmod /opt/vm/korvan_port.ko
    load
    case_ "module: scan as root" root 0 korvan12-cli scan <<'X'
=LPT1  144      244
X
    case_ "module: scan as a member of lp" tester 0 korvan12-cli scan --format json <<'X'
+{"port": "LPT1", "address": 144, "id": 244, "module": true}
X
    case_ "module: write, then read back on input B" tester 0 "korvan12-cli write 1000 && korvan12-cli read --input B" <<'X'
+Control byte (244): 244  Register: 2096  Voltage [V]: 5.1142
X
    case_ "module: reset" root 0 "korvan12-cli reset && korvan12-cli read --input B" <<'X'
+Control byte (244): 244  Register: 0  Voltage [V]: 0.0000
X
    # Back to back through the kernel's driver, each reading takes the bus's own time: the file's
    # microseconds tell every one of them apart.
    case_ "module: 2000 readings at the bus's speed carry distinct times" tester 0 "korvan12-cli read --samples 2000 --interval 0 --format csv | tail -n +2 | cut -d, -f1 | sort -u | wc -l" <<'X'
=2000
X
    case_ "module: selftest as root" root 0 korvan12-cli selftest <<'X'
+PASS: input B follows the output
X
    case_ "module: selftest as a member of lp" tester 0 korvan12-cli selftest <<'X'
+PASS: input B follows the output
X
    case_ "module: doctor" tester 0 korvan12-cli doctor <<'X'
+module at LPT1 address 144: answers (identification byte 244)
=usable: LPT1
-problem:
X
    window_case "module: the window as root holds the port and prints nothing" root parport0 <<'X'
+held parport0
stderr=0
X
    window_case "module: the window as a member of lp holds the port" tester parport0 <<'X'
+held parport0
-LPT1
X
    run_as root "korvan12-cli write 1000" >/dev/null 2>&1
    scope_case "module: the live view as a member of lp reads input B and releases the port" tester parport0 <<'X'
+held parport0 released parport0
+korvan12-scope: released LPT1 address 144 after
+the last: input B 5.1142 V
X
    if command -v korvan_bench_ppdev >/dev/null; then
        korvan_bench_ppdev 2>&1 | sed 's/^/VM MEASURE /'
    fi
    rmmod korvan_port
    insmod /opt/vm/korvan_port.ko fixed_direction=1
    load
    case_ "module: a port that cannot turn its data lines" root 1 korvan12-cli doctor <<'X'
+PCSPP
+the port keeps driving its data lines
=not usable: LPT1
!usable: LPT1
X
    rmmod korvan_port
    scpi_cases
}

# korvan12-scpi on the module's port, as a member of lp, with the PC's port driver on LPT2 (0x278)
# beside it: it waits for the port another program holds, takes it once free and serves the
# modelled module, holds it alone (LPT2 stays free for another program, and the catalogue opens
# LPT2 only for its scan), and waits again for a port whose adapter is pulled.
scpi_log_has() { # TEXT SECONDS: whether the server's log has the text within that time
    for _ in $(seq $(($2 * 10))); do
        grep -qF -- "$1" /tmp/scpi.log && return 0
        sleep 0.1
    done
    return 1
}
port_at() { # BASE: the kernel's port at that I/O address (888: LPT1, 632: LPT2), as parportN
    for file in /proc/sys/dev/parport/parport*/base-addr; do
        [ "$(cut -f1 "$file")" = "$1" ] && basename "$(dirname "$file")"
    done
}
# Last of the boot: once its port has been pulled while claimed, korvan_port cannot be unloaded
# (the parport core takes a reference on the port driver for each device registered on the port,
# and gives it back to the dead operations' owner, nobody, once the port is gone).
scpi_cases() {
    insmod /opt/vm/korvan_port.ko
    insmod "$(find "$MODULES" -name parport_pc.ko | head -n 1)" io=0x278 || echo "VM NOTE insmod parport_pc io=0x278 failed"
    load
    ip link set lo up
    lpt1=$(port_at 888)
    lpt2=$(port_at 632)
    start_holder /dev/$lpt1 exclusive
    su -s /bin/sh tester -c "exec korvan12-scpi" >/tmp/scpi.log 2>&1 </dev/null &
    server=$!
    scpi_log_has "waiting for LPT1" 30 || echo "VM NOTE the server said nothing of LPT1"
    case_ "scpi: another program holds the port: it serves, error 201 names the holder" tester 0 "/opt/vm/scpi-query 5025 '*IDN?' 'MEAS?;:SYST:ERR?'" <<X
+KORVAN,KORVAN-12,0,
+9.910000E+37;201,"Module not answering;1 of 1 readings without the identification byte: waiting for LPT1 (/dev/$lpt1): busy, another program has /dev/$lpt1 open
X
    sleep 4 # tries at 0, 0.5, 1.5 and 3.5 s
    stop_holder
    scpi_log_has " taken: " 15 || echo "VM NOTE the server did not take the port within 15 s"
    case_ "scpi: the port released, it takes it and serves the module" tester 0 "/opt/vm/scpi-query 5025 'SOUR:COUN 1000;:INP B;:MEAS:COUN?;:SYST:ERR?' 'SYST:MOD:CAT?;:SYST:ERR?'" <<'X'
=2096,1,0,244;0,"No error"
="LPT1,144";0,"No error"
X
    case_ "scpi: one line for the wait and one for the take" root 0 "cat /tmp/scpi.log" <<X
=waiting for LPT1 (/dev/$lpt1): busy, another program has /dev/$lpt1 open (close it; fuser -v /dev/$lpt1 names it)
=LPT1 (/dev/$lpt1) taken: module at LPT1 address 144 reset; serving
X
    case_ "scpi: the tries are not logged, only the changes" root 0 "echo waiting \$(grep -c '^waiting for' /tmp/scpi.log) taken \$(grep -c ' taken: ' /tmp/scpi.log)" <<'X'
=waiting 1 taken 1
X
    case_ "scpi: it holds LPT1 alone; LPT2 is free for another program" root 0 "echo \$(cat /proc/sys/dev/parport/$lpt1/devices/active) \$(cat /proc/sys/dev/parport/$lpt2/devices/active)" <<X
=ppdev${lpt1#parport} none
X
    start_holder /dev/$lpt2 exclusive
    case_ "scpi: another program has LPT2 meanwhile; the catalogue says it could not scan it" tester 0 "cat /tmp/holder; /opt/vm/scpi-query 5025 'SYST:MOD:CAT?;:SYST:ERR?'" <<X
=holding
+"LPT1,144";201,"Module not answering;LPT2 not scanned: LPT2 (/dev/$lpt2): busy, another program has /dev/$lpt2 open
X
    stop_holder
    echo 0 >/sys/module/korvan_port/parameters/plugged
    scpi_log_has "lost LPT1" 10 || echo "VM NOTE the server did not notice the port going"
    case_ "scpi: the adapter pulled, the port is given back and waited for" tester 0 "sleep 1; /opt/vm/scpi-query 5025 'MEAS?;:SYST:ERR?'; cat /tmp/scpi.log" <<X
=lost LPT1 (/dev/$lpt1): the port has gone from the kernel's list while in use (an adapter unplugged); plug it in again
+201,"Module not answering;1 of 1 readings without the identification byte: waiting for LPT1 (ports 0x378-0x37A): no port at 0x378
X
    echo 1 >/sys/module/korvan_port/parameters/plugged
    load
    for _ in $(seq 150); do
        [ "$(grep -c ' taken: ' /tmp/scpi.log)" -ge 2 ] && break
        sleep 0.1
    done
    case_ "scpi: the adapter back, it takes the port again and serves the module" tester 0 "/opt/vm/scpi-query 5025 'SOUR:COUN 1000;:INP B;:MEAS:COUN?'; grep -c ' taken: ' /tmp/scpi.log" <<'X'
=2096,1,0,244
=2
X
    kill $server
    wait $server
    status=$?
    case_ "scpi: a stop releases the port" root 0 "echo status $status; tail -n 1 /tmp/scpi.log; cat /proc/sys/dev/parport/parport*/devices/active" <<'X'
=status 0
=stopped; port released
-ppdev
X
    scope_cases
}

# The live view on the same port after the server, with LPT2 beside it: it holds LPT1 alone, loses
# it with its adapter, says so, and takes it again and reads the module when it is back.
scope_log_has() { # TEXT SECONDS: whether the view's standard error has the text within that time
    for _ in $(seq $(($2 * 10))); do
        grep -qF -- "$1" /tmp/err && return 0
        sleep 0.1
    done
    return 1
}
scope_pull_and_plug() {
    sleep 1
    echo "lpt2 $(cat /proc/sys/dev/parport/$lpt2/devices/active)" >>/tmp/out
    echo 0 >/sys/module/korvan_port/parameters/plugged
    scope_log_has "lost LPT1" 10 || echo "VM NOTE the view did not notice the port going"
    echo 1 >/sys/module/korvan_port/parameters/plugged
    load
    scope_log_has " taken: " 15 || echo "VM NOTE the view did not take the port again"
    port=$(port_at 888)
    sleep 1
}
scope_cases() {
    lpt1=$(port_at 888) # the adapter came back under the lowest number free
    scope_case "scope: the adapter pulled, it says so, and reads the module again when it is back" tester "$lpt1" scope_pull_and_plug <<X
+held $lpt1 released parport
=lpt2 none
=korvan12-scope: lost LPT1 (/dev/$lpt1): the port has gone from the kernel's list while in use (an adapter unplugged); plug it in again
+) taken: module at LPT1 address 144 answers
+korvan12-scope: released LPT1 address 144 after
+the last: input B 5.1142 V
X
}

boot_moved() {
    case_ "no port at 0x378: root, no driver" root 1 korvan12-cli doctor <<'X'
+no port at 0x378
-LPT1 opened: ports
=not usable: LPT1
X
    case_ "no port at 0x378: read stops" root 1 korvan12-cli read <<'X'
+korvan12-cli: LPT1 (ports 0x378-0x37A): no port at 0x378
-Control byte
X
    load parport parport_pc ppdev
    case_ "a card at 0x268 is LPT1" root 0 korvan12-cli doctor <<'X'
+base 0x268, used as LPT1
+LPT1 opened: /dev/parport
=usable: LPT1
X
}

case $BOOT in
ports) boot_ports ;;
moved) boot_moved ;;
esac
