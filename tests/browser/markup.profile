# Sensor names that are markup: the page must show them as text. Quotes keep
# the blanks; each name fits the record's 16 bytes.
mc   BMC                  entity=6.1
full "<b>BOLD</b>"        number=0x10 entity=7.1 type=0x01 event=0x01 unit=1 readable=0x38 thresholds=0,0,0,60,70,75 reading=33
full "<img src>&amp;"    number=0x11 entity=7.1 type=0x02 event=0x01 unit=4 m=1 rexp=-2 readable=0x3F thresholds=100,90,80,140,150,160 reading=120
full "'></td><i>x"         number=0x12 entity=7.1 type=0x25 event=0x08 mask=0x0003 state=0x0002
