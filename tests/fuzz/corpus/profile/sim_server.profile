# A small server for the ipmi_sim comparison tests: every record kind that the
# library reads over LAN, raw values chosen so that converted readings stay
# exact (m=1, b=0) and short enough for the 4-byte reading text. Threshold
# states are given as the comparison bits that ipmi_sim computes itself.
mc   BMC           entity=6.1
fru  MB_FRU        entity=7.1 device=0
full CPU1_TEMP     number=0x10 entity=3.1 type=0x01 event=0x01 unit=1 readable=0x3F thresholds=10,5,2,80,90,95 reading=45
full CPU2_TEMP     number=0x11 entity=3.2 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,60,70,75 reading=72 state=0x0018
full INLET_TEMP    number=0x12 entity=55.1 type=0x01 event=0x01 unit=1 readable=0x3F thresholds=8,5,3,38,42,45 reading=22
full FAN1_SPEED    number=0x20 entity=29.1 type=0x04 event=0x01 unit=18 m=1 readable=0x3F thresholds=20,15,10,200,220,240 reading=120
full CPU1_STATUS   number=0x03 entity=3.1 type=0x07 event=0x6F mask=0x0CFF state=0x0080
full PSU1_STATUS   number=0x40 entity=10.1 type=0x08 event=0x6F mask=0x000F state=0x0001
compact HDD_SLOT   number=0x50 entity=4.1 type=0x0D event=0x6F share=2 mask=0x0003 states=0x0001,0x0003
full SYS_HEALTH_LED number=0x60 entity=23.1 type=0x24 event=0x7F state=0x0112
device id=0x20 revision=0x01 fwmajor=0x02 fwminor=0x10 ipmi=0x02 manufacturer=0x001234 product=0x0042 aux=01:00:00:00
