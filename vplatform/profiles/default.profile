# Default virtual server: a two-socket rack server with two power supplies, six
# fan modules, eight front drive bays, a two-bay rear drive cage and 24 DIMM
# slots (16 populated).
#
# One record or setting a line; the keys are described in README.md. Sensor
# numbers are unique; readings, states and thresholds are raw IPMI values:
#   value = (m * raw + b * 10^bexp) * 10^rexp, in the unit of `unit`
#   (1 degrees C, 2 degrees F, 4 Volts, 5 Amps, 6 Watts, 18 RPM).
# thresholds= lists LNC,LC,LNR,UNC,UC,UNR and readable= says which of them the
# BMC reports (bit 0 LNC ... bit 5 UNR). state= is the state word of Get Sensor
# Reading: threshold comparison bits for event=1, asserted offsets otherwise;
# for LED sensors (event=0x7F) bits 0-3 off/on/fast/slow blink, 4-7
# green/amber/blue/red, 8-9 on line/degraded.
#
# Some parts are in trouble on purpose, so that every query has something to
# show: RISER2_OUTLETTMP is above its upper critical threshold, PSU2 has failed
# (no output, its fan stopped), HDD3 has failed with its fault LED lit, fan
# module 6 is not installed and BAT_3V is below its lower non-critical threshold.

# --- Management controller and FRU devices ------------------------------------
mc   BMC       entity=6.1
fru  MB_FRU    entity=7.1 device=0
fru  PSU1      entity=10.1 device=1
fru  PSU2      entity=10.2 device=2

# --- Processors (entity 3) -------------------------------------------------------
# Presence: entity presence sensors with the generic availability reading
# (event 0x08): offset 1 "device present", offset 0 "device absent".
full CPU1_PRSNT    number=0x01 entity=3.1 type=0x25 event=0x08 mask=0x0003 state=0x0002
full CPU2_PRSNT    number=0x02 entity=3.2 type=0x25 event=0x08 mask=0x0003 state=0x0002
# Processor status (sensor-specific): offset 7 "presence detected".
full CPU1_STATUS   number=0x03 entity=3.1 type=0x07 event=0x6F mask=0x0CFF state=0x0080
full CPU2_STATUS   number=0x04 entity=3.2 type=0x07 event=0x6F mask=0x0CFF state=0x0080
# Die temperatures: the processor number is the second character of the name.
full P1_TEMP_SENS  number=0x05 entity=3.1 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,85,90,95 reading=48
full P2_TEMP_SENS  number=0x06 entity=3.2 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,85,90,95 reading=52
# Core voltage in steps of 10 mV: 180 = 1.80 V.
full P1_VCCIN      number=0x07 entity=3.1 type=0x02 event=0x01 unit=4 m=1 rexp=-2 readable=0x3F thresholds=165,160,150,195,200,210 reading=180
full P2_VCCIN      number=0x08 entity=3.2 type=0x02 event=0x01 unit=4 m=1 rexp=-2 readable=0x3F thresholds=165,160,150,195,200,210 reading=181

# --- System board (entity 7), front panel (12), risers (11) ---------------------
# Input power in steps of 2 W: 160 = 320 W.
full POWER_USAGE      number=0x10 entity=21.1 type=0x08 event=0x01 unit=6 m=2 readable=0x18 thresholds=0,0,0,225,250,0 reading=160
full FP_TEMP_SENSOR   number=0x11 entity=12.1 type=0x01 event=0x01 unit=1 readable=0x3F thresholds=5,3,0,40,45,50 reading=24
full PCH_TEMP_SENS    number=0x12 entity=7.1 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=51
full RISER1_OUTLETTMP number=0x13 entity=11.1 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,65,70,75 reading=41
# Above upper non-critical and upper critical.
full RISER2_OUTLETTMP number=0x14 entity=11.2 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,65,70,75 reading=72 state=0x0018
full INLET_TEMP       number=0x15 entity=55.1 type=0x01 event=0x01 unit=1 readable=0x3F thresholds=5,3,0,38,42,45 reading=22
# Rails in steps of 20 mV (3V3), 30 mV (5V), 60 mV (12V) and 20 mV (battery).
full SYS_3V3          number=0x16 entity=7.1 type=0x02 event=0x01 unit=4 m=2 rexp=-2 readable=0x3F thresholds=155,150,145,175,180,185 reading=165
full SYS_5V           number=0x17 entity=7.1 type=0x02 event=0x01 unit=4 m=3 rexp=-2 readable=0x3F thresholds=158,150,142,175,183,192 reading=167
full SYS_12V          number=0x18 entity=7.1 type=0x02 event=0x01 unit=4 m=6 rexp=-2 readable=0x3F thresholds=190,180,170,210,220,230 reading=202
# Below lower non-critical: 2.60 V.
full BAT_3V           number=0x19 entity=7.1 type=0x02 event=0x01 unit=4 m=2 rexp=-2 readable=0x07 thresholds=135,125,100,0,0,0 reading=130 state=0x0001
full MAIN_POWER_PRS   number=0x1A entity=7.1 type=0x25 event=0x08 mask=0x0003 state=0x0002
# SEL fill level in percent (not a monitored sensor type; read by name).
full SEL_FULLNESS     number=0x1B entity=7.1 type=0x10 event=0x01 readable=0x38 thresholds=0,0,0,75,90,100 reading=42
# Physical security: not monitored.
full CHASSIS_INTRU    number=0x1C entity=23.1 type=0x05 event=0x6F mask=0x0001 state=0x0000
full SYS_HEALTH_LED   number=0x1D entity=23.1 type=0x24 event=0x7F state=0x0112
full SYS_ID_LED       number=0x1E entity=23.1 type=0x24 event=0x7F state=0x0148
# Spare channel, marked "ignore sensor" in its record: monitored while its entity,
# the system board, is present.
full SPARE_TEMP       number=0x1F entity=7.1 type=0x01 event=0x01 unit=1 ignore=1 reading=0

# --- Power supplies (entity 10, instance = slot) --------------------------------
# Status (sensor-specific 0x08): offset 0 present, 1 failed, 2 predictive
# failure, 3 input lost. PSU1 is healthy, PSU2 present but failed.
full PSU1_STATUS  number=44 entity=10.1 type=0x08 event=0x6F mask=0x007F state=0x0001
full PSU2_STATUS  number=38 entity=10.2 type=0x08 event=0x6F mask=0x007F state=0x0003
# Input power (threshold, type 0x08), in steps of 4 W.
full PSU1_PIN     number=0x20 entity=10.1 type=0x08 event=0x01 unit=6 m=4 readable=0x18 thresholds=0,0,0,200,225,0 reading=45
full PSU2_PIN     number=0x21 entity=10.2 type=0x08 event=0x01 unit=6 m=4 readable=0x18 thresholds=0,0,0,200,225,0 reading=0
# Output voltage in steps of 0.1 V; PSU2 has sagged to 10.5 V, below its lower
# critical threshold (10.8 V) and above the non-recoverable one (10.0 V).
full PSU1_VOUT    number=0x22 entity=10.1 type=0x02 event=0x01 unit=4 m=1 rexp=-1 readable=0x3F thresholds=114,108,100,126,132,140 reading=121
full PSU2_VOUT    number=0x23 entity=10.2 type=0x02 event=0x01 unit=4 m=1 rexp=-1 readable=0x3F thresholds=114,108,100,126,132,140 reading=105 state=0x0003
# Output current in steps of 0.25 A.
full PSU1_IOUT    number=0x24 entity=10.1 type=0x03 event=0x01 unit=5 m=25 rexp=-2 readable=0x18 thresholds=0,0,0,220,240,0 reading=74
full PSU2_IOUT    number=0x25 entity=10.2 type=0x03 event=0x01 unit=5 m=25 rexp=-2 readable=0x18 thresholds=0,0,0,220,240,0 reading=0
full PSU1_TEMP    number=0x27 entity=10.1 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,60,65,70 reading=34
full PSU2_TEMP    number=0x28 entity=10.2 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,60,65,70 reading=27
# Built-in fans in steps of 100 RPM; PSU2's has stopped.
full PSU1_FAN     number=0x29 entity=10.1 type=0x04 event=0x01 unit=18 m=100 reading=85
full PSU2_FAN     number=0x2A entity=10.2 type=0x04 event=0x01 unit=18 m=100 reading=0
# Redundancy of the power unit (event 0x0B): offset 1 "redundancy lost".
full PSU_REDUNDANCY number=0x2B entity=19.1 type=0x08 event=0x0B mask=0x00FF state=0x0002

# --- Fan modules (entity 29, instance = module) ---------------------------------
# Speed in steps of 100 RPM, lower thresholds 1000/800/500 RPM.
full FAN1_TACH    number=0x30 entity=29.1 type=0x04 event=0x01 unit=18 m=100 readable=0x07 thresholds=10,8,5,0,0,0 reading=71
full FAN2_TACH    number=0x31 entity=29.2 type=0x04 event=0x01 unit=18 m=100 readable=0x07 thresholds=10,8,5,0,0,0 reading=72
full FAN3_TACH    number=0x32 entity=29.3 type=0x04 event=0x01 unit=18 m=100 readable=0x07 thresholds=10,8,5,0,0,0 reading=73
full FAN4_TACH    number=0x33 entity=29.4 type=0x04 event=0x01 unit=18 m=100 readable=0x07 thresholds=10,8,5,0,0,0 reading=74
full FAN5_TACH    number=0x34 entity=29.5 type=0x04 event=0x01 unit=18 m=100 readable=0x07 thresholds=10,8,5,0,0,0 reading=75
full FAN6_TACH    number=0x35 entity=29.6 type=0x04 event=0x01 unit=18 m=100 readable=0x07 thresholds=10,8,5,0,0,0 unavailable=1
# Presence (event 0x08, offset 1 present); module 6 is not installed.
full FAN1_PRSNT   number=0x36 entity=29.1 type=0x25 event=0x08 mask=0x0003 state=0x0002
full FAN2_PRSNT   number=0x37 entity=29.2 type=0x25 event=0x08 mask=0x0003 state=0x0002
full FAN3_PRSNT   number=0x38 entity=29.3 type=0x25 event=0x08 mask=0x0003 state=0x0002
full FAN4_PRSNT   number=0x39 entity=29.4 type=0x25 event=0x08 mask=0x0003 state=0x0002
full FAN5_PRSNT   number=0x3A entity=29.5 type=0x25 event=0x08 mask=0x0003 state=0x0002
full FAN6_PRSNT   number=0x3B entity=29.6 type=0x25 event=0x08 mask=0x0003 state=0x0001
# Fault LEDs (amber): off and on line while the module is healthy.
full FAN1_LED     number=0x3C entity=29.1 type=0x24 event=0x7F state=0x0121
full FAN2_LED     number=0x3D entity=29.2 type=0x24 event=0x7F state=0x0121
full FAN3_LED     number=0x3E entity=29.3 type=0x24 event=0x7F state=0x0121
full FAN4_LED     number=0x3F entity=29.4 type=0x24 event=0x7F state=0x0121
full FAN5_LED     number=0x40 entity=29.5 type=0x24 event=0x7F state=0x0121
full FAN6_LED     number=0x41 entity=29.6 type=0x24 event=0x7F state=0x0001

# --- Memory (entity 32, instance = slot 1-24) -----------------------------------
# Channels A-D belong to processor 1, E-H to processor 2; slots x3 are empty and
# their temperature sensors give no reading.
full DDR4_P1_A1_TEMP  number=0x50 entity=32.1 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=30
full DDR4_P1_A2_TEMP  number=0x51 entity=32.2 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=37
full DDR4_P1_A3_TEMP  number=0x52 entity=32.3 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 unavailable=1
full DDR4_P1_B1_TEMP  number=0x53 entity=32.4 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=33
full DDR4_P1_B2_TEMP  number=0x54 entity=32.5 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=31
full DDR4_P1_B3_TEMP  number=0x55 entity=32.6 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 unavailable=1
full DDR4_P1_C1_TEMP  number=0x56 entity=32.7 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=36
full DDR4_P1_C2_TEMP  number=0x57 entity=32.8 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=34
full DDR4_P1_C3_TEMP  number=0x58 entity=32.9 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 unavailable=1
full DDR4_P1_D1_TEMP  number=0x59 entity=32.10 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=30
full DDR4_P1_D2_TEMP  number=0x5A entity=32.11 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=37
full DDR4_P1_D3_TEMP  number=0x5B entity=32.12 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 unavailable=1
full DDR4_P2_E1_TEMP  number=0x5C entity=32.13 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=33
full DDR4_P2_E2_TEMP  number=0x5D entity=32.14 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=31
full DDR4_P2_E3_TEMP  number=0x5E entity=32.15 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 unavailable=1
full DDR4_P2_F1_TEMP  number=0x5F entity=32.16 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=36
full DDR4_P2_F2_TEMP  number=0x60 entity=32.17 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=34
full DDR4_P2_F3_TEMP  number=0x61 entity=32.18 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 unavailable=1
full DDR4_P2_G1_TEMP  number=0x62 entity=32.19 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=30
full DDR4_P2_G2_TEMP  number=0x63 entity=32.20 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=37
full DDR4_P2_G3_TEMP  number=0x64 entity=32.21 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 unavailable=1
full DDR4_P2_H1_TEMP  number=0x65 entity=32.22 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=33
full DDR4_P2_H2_TEMP  number=0x66 entity=32.23 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 reading=31
full DDR4_P2_H3_TEMP  number=0x67 entity=32.24 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,80,85,90 unavailable=1
# Presence of the twelve slots of each processor in one shared record each
# (memory, offset 6 "presence detected"); the names get the instance modifier:
# DIMM_P1_PRS0 ... DIMM_P1_PRS11.
compact DIMM_P1_PRS number=0x70 entity=32.1 type=0x0C event=0x6F share=12 mask=0x0040 states=0x0040,0x0040,0x0000,0x0040,0x0040,0x0000,0x0040,0x0040,0x0000,0x0040,0x0040,0x0000
compact DIMM_P2_PRS number=0x7C entity=32.13 type=0x0C event=0x6F share=12 mask=0x0040 states=0x0040,0x0040,0x0000,0x0040,0x0040,0x0000,0x0040,0x0040,0x0000,0x0040,0x0040,0x0000

# --- Drive bays (entity 4, instance = bay) --------------------------------------
# Drive slot status (sensor-specific 0x0D): offset 0 present, 1 fault. Each
# status sensor comes before its LED, bays 6 and 7 are empty, HDD3 has failed.
full HDD0       number=0x90 entity=4.1 type=0x0D event=0x6F mask=0x01FF state=0x0001
full HDD0_LED   number=0x98 entity=4.1 type=0x0D event=0x7F state=0x0111
full HDD1       number=0x91 entity=4.2 type=0x0D event=0x6F mask=0x01FF state=0x0001
full HDD1_LED   number=0x99 entity=4.2 type=0x0D event=0x7F state=0x0111
full HDD2       number=0x92 entity=4.3 type=0x0D event=0x6F mask=0x01FF state=0x0001
full HDD2_LED   number=0x9A entity=4.3 type=0x0D event=0x7F state=0x0111
full HDD3       number=0x93 entity=4.4 type=0x0D event=0x6F mask=0x01FF state=0x0003
full HDD3_LED   number=0x9B entity=4.4 type=0x0D event=0x7F state=0x0222
full HDD4       number=0x94 entity=4.5 type=0x0D event=0x6F mask=0x01FF state=0x0001
full HDD4_LED   number=0x9C entity=4.5 type=0x0D event=0x7F state=0x0111
full HDD5       number=0x95 entity=4.6 type=0x0D event=0x6F mask=0x01FF state=0x0001
full HDD5_LED   number=0x9D entity=4.6 type=0x0D event=0x7F state=0x0111
full HDD6       number=0x96 entity=4.7 type=0x0D event=0x6F mask=0x01FF state=0x0000
full HDD6_LED   number=0x9E entity=4.7 type=0x0D event=0x7F state=0x0001
full HDD7       number=0x97 entity=4.8 type=0x0D event=0x6F mask=0x01FF state=0x0000
full HDD7_LED   number=0x9F entity=4.8 type=0x0D event=0x7F state=0x0001

# --- Rear drive cage (entity 4, bays 8 and 9): presence only -------------------
# Drive slot sensors with the generic presence reading (event 0x08): offset 1
# "inserted", offset 0 "removed". Bay 8 holds a drive, bay 9 is empty.
full HDD_8_PRSNT number=0xA0 entity=4.9 type=0x0D event=0x08 mask=0x0003 state=0x0002
full HDD_9_PRSNT number=0xA1 entity=4.10 type=0x0D event=0x08 mask=0x0003 state=0x0001

# --- Events only ----------------------------------------------------------------
eventonly SYS_EVENT number=0xE0 entity=7.1 type=0x12 event=0x6F

# --- BMC identity and settings ----------------------------------------------------
device id=0x20 revision=0x01 fwmajor=0x02 fwminor=0x10 ipmi=0x02 manufacturer=0x000000 product=0x0001 aux=01:00:00:00
bmc restore=2 restoremask=0x07 fanpolicy=0 esr=0
power current=320 min=180 max=410 average=305 timestamp=0x5F5E1000 period=3600 state=0x40 actions=0x01 limit=600 correction=1000 sampling=10 active=0
# Capping range 300 W to 600 W (little-endian 32-bit words).
pwrcap activation=01:00:00:00 bounds=2C:01:00:00:58:02:00:00

# --- Power-supply inventory (OEM group 0x04, sub-command 0x48) -----------------
# Answer bytes 6-50 of each supply, addressed by its input power sensor (the
# supply's threshold sensor of type 0x08): byte 6 revision, 7-8 rated output
# (800 W), 9-10 firmware 1.2, 11-18 model, 19-50 serial number. PSU2 has failed
# but its inventory still answers.
psuinfo number=0x20 data=01:20:03:02:01:50:57:53:2D:38:30:30:57:53:4E:50:53:31:41:30:30:30:31:32:33:34:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00
psuinfo number=0x21 data=01:20:03:02:01:50:57:53:2D:38:30:30:57:53:4E:50:53:32:42:30:30:30:35:36:37:38:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00
# --- end of power-supply inventory -------------------------------------------------

# --- BIOS memory inventory, in BIOS order ---------------------------------------
dimm DIMM_A1 capacity="32 GB"
dimm DIMM_A2 capacity="32 GB"
dimm DIMM_A3 capacity="Not Installed"
dimm DIMM_B1 capacity="32 GB"
dimm DIMM_B2 capacity="32 GB"
dimm DIMM_B3 capacity="Not Installed"
dimm DIMM_C1 capacity="32 GB"
dimm DIMM_C2 capacity="32 GB"
dimm DIMM_C3 capacity="Not Installed"
dimm DIMM_D1 capacity="32 GB"
dimm DIMM_D2 capacity="32 GB"
dimm DIMM_D3 capacity="Not Installed"
dimm DIMM_E1 capacity="32 GB"
dimm DIMM_E2 capacity="32 GB"
dimm DIMM_E3 capacity="Not Installed"
dimm DIMM_F1 capacity="32 GB"
dimm DIMM_F2 capacity="32 GB"
dimm DIMM_F3 capacity="Not Installed"
dimm DIMM_G1 capacity="32 GB"
dimm DIMM_G2 capacity="32 GB"
dimm DIMM_G3 capacity="Not Installed"
dimm DIMM_H1 capacity="32 GB"
dimm DIMM_H2 capacity="32 GB"
dimm DIMM_H3 capacity="Not Installed"
