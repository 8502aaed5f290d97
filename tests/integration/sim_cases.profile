# Sensors that a client must read as the BMC means them: a LUN 1 sensor whose
# number is also a LUN 0 sensor, a sensor with scanning disabled, fixed and
# absent thresholds, and an "ignore sensor" record whose entity is present.
mc   BMC           entity=6.1
full CPU1_TEMP     number=0x10 entity=3.1 type=0x01 event=0x01 unit=1 readable=0x3F thresholds=10,5,2,80,90,95 reading=45
full AUX_TEMP      number=0x10 lun=1 entity=7.1 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,60,70,75 reading=33
full NOSCAN_TEMP   number=0x13 entity=7.1 type=0x01 event=0x01 unit=1 readable=0x3F thresholds=8,5,3,38,42,45 reading=22 flags=0x00
full FIXED_TEMP    number=0x14 entity=7.1 type=0x01 event=0x01 unit=1 access=3 reading=30
full PLAIN_VOLT    number=0x15 entity=7.1 type=0x02 event=0x01 unit=4 access=0 reading=12
full SPARE_TEMP    number=0x16 entity=7.1 type=0x01 event=0x01 unit=1 ignore=1 readable=0x38 thresholds=0,0,0,60,70,75 reading=27
full MB_PRSNT      number=0x17 entity=7.1 type=0x25 event=0x08 mask=0x0003 state=0x0002
full CPU1_STATUS   number=0x03 entity=3.1 type=0x07 event=0x6F mask=0x0CFF state=0x0080
device id=0x20 revision=0x01 fwmajor=0x02 fwminor=0x10 ipmi=0x02 manufacturer=0x001234 product=0x0042 aux=01:00:00:00
