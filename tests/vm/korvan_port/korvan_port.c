// SPDX-License-Identifier: MIT OR GPL-2.0
/*
 * korvan_port: a printer port with a KORVAN-12 module behind its lines, for the real-kernel tests
 * only. It registers one port with the parport core, as parport_pc registers a PC port, so that
 * the kernel's own ppdev, lp and parport core drive it; its operations keep the control register
 * as parport_pc keeps it (only bits 0 to 3 through write_control, the direction only through
 * data_reverse and data_forward, a claim's saved register written back on restore).
 *
 * Behind the lines sit modules of a second model, in another world than the first
 * (sim/SimulatedPort.cpp): a register number is taken from the data lines while select-in is
 * high, a value is written on the falling edge of initialise into the module whose three
 * registers it is, and that module drives its register onto the data lines from the moment the
 * port turns them to inputs with auto line feed and initialise low until that ends (two answering
 * at once would pull the lines together). Input A of module 144 reads 0 V; input A of a module at
 * any other address a reads a/100 V, a level of its own, not a sine: no clock in the guest would
 * agree with a test's. Input B reads the module's own output. Keep it as small as the tests need,
 * and telling the same story as the first model.
 *
 * Parameters: base, the port's base address (0x378: LPT1); addresses, the modules' (144; up to
 * eight, such as addresses=144,48);
 * fixed_direction, a port that cannot turn its data lines to inputs (no TRISTATE mode, bit 5 of
 * the control register not writable, as parport_pc finds such a port); plugged, writable at any
 * time: 0 removes the port as a USB adapter's driver does when the adapter is pulled (whoever has
 * it claimed goes on with the parport core's dead operations), 1 registers it again, under the
 * lowest number free; the module behind it keeps its registers. A port pulled while a device is
 * registered on it keeps this module loaded for good: the parport core takes a reference on the
 * port's driver for each device, and gives it back to the dead operations' owner, nobody.
 */
#include <linux/module.h>
#include <linux/parport.h>

static unsigned long base = 0x378;
module_param(base, ulong, 0444);
#define MAX_MODULES 8
static int addresses[MAX_MODULES] = { 144 };
static int modules = 1;
module_param_array(addresses, int, &modules, 0444);
static bool fixed_direction;
module_param(fixed_direction, bool, 0444);

#define CTR_AUTOFD 0x02 /* inverted at the connector: 1 drives the line low */
#define CTR_INIT 0x04
#define CTR_SELECT 0x08 /* inverted at the connector */
#define CTR_LINES 0x0F
#define CTR_IRQ 0x10
#define CTR_REVERSE 0x20

#define ID_BYTE 244

/* One module's registers. */
struct module_regs {
	u8 control;
	u8 pending_high;
	u16 output;
	u16 sample;
};

/*
 * Every operation comes from the one device that has the port claimed (or from the core while the
 * port is announced, before any device exists), so the calls never overlap and nothing is locked.
 */
static struct {
	u8 ctr;          /* the control register, as parport_pc's private copy */
	u8 ctr_writable; /* the bits the register keeps */
	u8 latch;        /* the data register */
	u8 selected;     /* the register number taken while select-in is high */
	int driven;      /* what the modules drive onto the data lines, or -1 */
	struct module_regs mod[MAX_MODULES];
} m;

static struct parport *port;

/* Volts per output count of each range, in tenths of a microvolt. */
static const u32 step[4] = { 48800, 19530, 4880, 1953 };

static bool select_in_high(u8 ctr)
{
	return !(ctr & CTR_SELECT);
}

static bool init_high(u8 ctr)
{
	return ctr & CTR_INIT;
}

static bool inputs(u8 ctr)
{
	return ctr & CTR_REVERSE;
}

static bool read_requested(u8 ctr)
{
	return inputs(ctr) && (ctr & CTR_AUTOFD) && !init_high(ctr);
}

/* What the data lines carry from the port's side: its latch, or the pull-ups when turned. */
static u8 host_lines(void)
{
	return inputs(m.ctr) ? 0xFF : m.latch;
}

/* The input as the converter gives it: a 12-bit magnitude at half an output step per count, a
 * sign bit (set for positive) and an overrange bit past 4095. */
static u16 convert(int i)
{
	struct module_regs *r = &m.mod[i];
	unsigned int dac = (r->control >> 3) & 3, adc = (r->control >> 1) & 3;
	int out = 2048 - (int)r->output;
	u64 counts = 0;
	bool positive = true;
	u16 high;

	if (r->control & 0x01) { /* input B: the output looped back */
		positive = out >= 0;
		counts = (u64)abs(out) * 2 * step[dac];
		counts = (counts + step[adc] / 2) / step[adc];
	} else if (addresses[i] != 144) { /* input A: a/100 V, in tenths of a microvolt */
		counts = (u64)addresses[i] * 100000 * 2;
		counts = (counts + step[adc] / 2) / step[adc];
	}
	high = counts > 4095 ? 0x20 | 0x0F : counts >> 8;
	if (positive)
		high |= 0x40;
	return high << 8 | (counts > 4095 ? 0xFF : (counts & 0xFF));
}

static int answer_one(int i, u8 reg)
{
	struct module_regs *r = &m.mod[i];

	switch ((u8)(reg - addresses[i])) {
	case 0:
		return r->sample & 0xFF;
	case 1: /* the high byte starts a conversion; the low byte read next belongs to it */
		r->sample = convert(i);
		return r->sample >> 8;
	case 2:
		return ID_BYTE;
	}
	return -1;
}

/* What the modules drive for a register, or -1 when none answers. */
static int answer(u8 reg)
{
	int i, lines = -1;

	for (i = 0; i < modules; i++) {
		int value = answer_one(i, reg);

		if (value >= 0)
			lines = lines >= 0 ? (lines & value) : value;
	}
	return lines;
}

static void write_register(u8 reg, u8 value)
{
	int i;

	for (i = 0; i < modules; i++) {
		struct module_regs *r = &m.mod[i];

		switch ((u8)(reg - addresses[i])) {
		case 0:
			r->pending_high = value & 0x0F;
			break;
		case 1:
			r->output = r->pending_high << 8 | value;
			break;
		case 2:
			r->control = value;
			break;
		}
	}
}

static void lines_changed(u8 before)
{
	u8 now = m.ctr;

	if (select_in_high(now) && !inputs(now))
		m.selected = host_lines();
	if (init_high(before) && !init_high(now) && !inputs(now))
		write_register(m.selected, host_lines());
	if (read_requested(now) && !read_requested(before))
		m.driven = answer(m.selected);
	else if (!read_requested(now))
		m.driven = -1;
}

static void set_control(u8 value)
{
	u8 before = m.ctr;

	m.ctr = value & m.ctr_writable;
	lines_changed(before);
}

static void kp_write_data(struct parport *p, unsigned char d)
{
	m.latch = d;
	lines_changed(m.ctr);
}

static unsigned char kp_read_data(struct parport *p)
{
	if (!inputs(m.ctr))
		return m.latch;
	return m.driven >= 0 ? m.driven : 0xFF;
}

static unsigned char kp_frob_control(struct parport *p, unsigned char mask, unsigned char val)
{
	set_control((m.ctr & ~mask) ^ val);
	return m.ctr;
}

static void kp_data_reverse(struct parport *p)
{
	kp_frob_control(p, CTR_REVERSE, CTR_REVERSE);
}

static void kp_data_forward(struct parport *p)
{
	kp_frob_control(p, CTR_REVERSE, 0);
}

static void kp_write_control(struct parport *p, unsigned char d)
{
	if (d & CTR_REVERSE) {
		printk(KERN_DEBUG "%s (%s): use data_reverse for this!\n", p->name,
		       p->cad ? p->cad->name : "none");
		kp_data_reverse(p);
	}
	kp_frob_control(p, CTR_LINES, d & CTR_LINES);
}

static unsigned char kp_read_control(struct parport *p)
{
	return m.ctr & CTR_LINES;
}

static unsigned char kp_read_status(struct parport *p)
{
	return 0x7F; /* the module drives no status line: busy and the rest at rest */
}

static void kp_irq(struct parport *p)
{
}

static void kp_init_state(struct pardevice *dev, struct parport_state *s)
{
	s->u.pc.ctr = 0x0C;
	if (dev->irq_func && dev->port->irq != PARPORT_IRQ_NONE)
		s->u.pc.ctr |= CTR_IRQ;
	s->u.pc.ecr = 0x34;
}

static void kp_save_state(struct parport *p, struct parport_state *s)
{
	s->u.pc.ctr = m.ctr;
}

static void kp_restore_state(struct parport *p, struct parport_state *s)
{
	set_control(s->u.pc.ctr);
}

static struct parport_operations kp_ops = {
	.write_data = kp_write_data,
	.read_data = kp_read_data,
	.write_control = kp_write_control,
	.read_control = kp_read_control,
	.frob_control = kp_frob_control,
	.read_status = kp_read_status,
	.enable_irq = kp_irq,
	.disable_irq = kp_irq,
	.data_forward = kp_data_forward,
	.data_reverse = kp_data_reverse,
	.init_state = kp_init_state,
	.save_state = kp_save_state,
	.restore_state = kp_restore_state,
	.epp_write_data = parport_ieee1284_epp_write_data,
	.epp_read_data = parport_ieee1284_epp_read_data,
	.epp_write_addr = parport_ieee1284_epp_write_addr,
	.epp_read_addr = parport_ieee1284_epp_read_addr,
	.ecp_write_data = parport_ieee1284_ecp_write_data,
	.ecp_read_data = parport_ieee1284_ecp_read_data,
	.ecp_write_addr = parport_ieee1284_ecp_write_addr,
	.compat_write_data = parport_ieee1284_write_compat,
	.nibble_read_data = parport_ieee1284_read_nibble,
	.byte_read_data = parport_ieee1284_read_byte,
	.owner = THIS_MODULE,
};

static int plug(void)
{
	m.ctr = 0x0C;
	m.driven = -1;
	port = parport_register_port(base, PARPORT_IRQ_NONE, PARPORT_DMA_NONE, &kp_ops);
	if (!port)
		return -ENOMEM;
	port->modes = PARPORT_MODE_PCSPP | (fixed_direction ? 0 : PARPORT_MODE_TRISTATE);
	port->size = 3;
	parport_announce_port(port);
	return 0;
}

static void unplug(void)
{
	if (!port)
		return; /* plugged=0 given at load, before any port */
	parport_remove_port(port);
	parport_put_port(port);
	port = NULL;
}

static bool plugged = true;

static int set_plugged(const char *value, const struct kernel_param *kp)
{
	bool want;
	int err = kstrtobool(value, &want);

	if (err)
		return err;
	if (want == plugged)
		return 0;
	if (want) {
		err = plug();
		if (err)
			return err;
	} else {
		unplug();
	}
	plugged = want;
	return 0;
}

static const struct kernel_param_ops plugged_ops = {
	.set = set_plugged,
	.get = param_get_bool,
};
module_param_cb(plugged, &plugged_ops, &plugged, 0644);

static int __init korvan_port_init(void)
{
	int i;

	for (i = 0; i < modules; i++) {
		if (addresses[i] < 0 || addresses[i] > 255)
			return -EINVAL;
		m.mod[i].output = 2048;
	}
	m.ctr_writable = fixed_direction ? ~(CTR_IRQ | CTR_REVERSE) : ~CTR_IRQ;
	return plugged ? plug() : 0;
}

static void __exit korvan_port_exit(void)
{
	unplug();
}

module_init(korvan_port_init);
module_exit(korvan_port_exit);
MODULE_DESCRIPTION("A printer port with a KORVAN-12 module behind it, for the real-kernel tests");
MODULE_LICENSE("Dual MIT/GPL");
