/*
 * C view of the libgsensor ABI: the record layouts as a C99 caller sees them,
 * and the sizes of the library's own exported objects as the C++ build of the
 * library laid them out. A mismatch means callers and library disagree about
 * a record, which no compile-time check on one side can catch.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <string.h>

#include "gsensor-vplatform.h"
#include "gsensor.h"

/* Both tallies are shared by all the check functions; main prints them and derives the exit code
   from failures alone. */
static int failures;
static int checks;

/* Records one comparison and carries on after a mismatch, so a single run lists every record that
   moved. Offsets and plain byte counts go through it as well as sizes. The casts to unsigned long
   match the %lu conversions. */
static void expectSize(const char *what, size_t actual, size_t expected) {
    ++checks;
    if (actual != expected) {
        printf("FAIL %s: %lu, expected %lu\n", what, (unsigned long)actual,
               (unsigned long)expected);
        ++failures;
    }
}

/* The type name is turned into text, so a mismatch is reported as "sizeof(SensorInfo)" without a
   label of its own at each call. */
#define EXPECT_SIZE(type, n) expectSize("sizeof(" #type ")", sizeof(type), (n))
/* The member may be a path or an array element, as in state.led.ledColorText or thresholdTexts[5],
   which lets the checks reach inside nested parts of a record. */
#define EXPECT_OFFSET(type, member, n) \
    expectSize("offsetof(" #type ", " #member ")", offsetof(type, member), (n))

/* The expected numbers are written out rather than computed from other sizeof expressions, which
   would shift together with the error they should reveal. Only records that hold pointers depend
   on the build, through ptr. A deliberate change to a record in the header needs its new numbers
   here too. */
static void checkLayouts(void) {
    const size_t ptr = sizeof(void *);

    /* The pointer follows 68 bytes directly, which gives 76 bytes with 8-byte pointers. Since 68
       is not a multiple of 8, natural alignment would move next to 72 and make the entry 80, so
       this also proves the record is packed. */
    EXPECT_SIZE(SdrCacheEntry, 68 + ptr);
    EXPECT_OFFSET(SdrCacheEntry, fetchId, 0);
    EXPECT_OFFSET(SdrCacheEntry, length, 2);
    EXPECT_OFFSET(SdrCacheEntry, data, 4);
    EXPECT_OFFSET(SdrCacheEntry, next, 68);

    /* Six callbacks and the closing slot: 56 bytes with 8-byte pointers. checkCallbackTable relies
       on this spacing when it reads the slots as bytes. */
    EXPECT_SIZE(CSSDSensorAPITable, 7 * ptr);
    EXPECT_OFFSET(CSSDSensorAPITable, getFirstSdr, 0);
    EXPECT_OFFSET(CSSDSensorAPITable, getPresentSensorNumber, 5 * ptr);
    EXPECT_OFFSET(CSSDSensorAPITable, end, 6 * ptr);

    EXPECT_SIZE(ActiveSensorEntry, 72);
    EXPECT_OFFSET(ActiveSensorEntry, ordinal, 0);
    EXPECT_OFFSET(ActiveSensorEntry, sensorType, 1);
    EXPECT_OFFSET(ActiveSensorEntry, sensorNumber, 2);
    EXPECT_OFFSET(ActiveSensorEntry, name, 3);
    EXPECT_OFFSET(ActiveSensorEntry, sensorClass, 67);
    EXPECT_OFFSET(ActiveSensorEntry, entityId, 68);
    EXPECT_OFFSET(ActiveSensorEntry, entityInstance, 69);

    /* The six threshold texts of 64 bytes close the record: 324 + 6 * 64 = 708. SensorGetInfo
       clears, copies and reports exactly this many bytes. */
    EXPECT_SIZE(SensorInfo, 708);
    EXPECT_OFFSET(SensorInfo, statusIndex, 0);
    EXPECT_OFFSET(SensorInfo, sensorType, 1);
    EXPECT_OFFSET(SensorInfo, sensorClass, 2);
    EXPECT_OFFSET(SensorInfo, name, 4);
    EXPECT_OFFSET(SensorInfo, secondText, 68);
    EXPECT_OFFSET(SensorInfo, statusText, 132);
    /* Four bytes lie between readingText and state, enough for the two-byte state word that the
       sensor query stores there. */
    EXPECT_OFFSET(SensorInfo, readingText, 196);
    EXPECT_OFFSET(SensorInfo, state, 200);
    /* The LED texts start where state itself starts and take 24, 24 and 12 bytes, which ends them
       at 260, where thirdText begins. */
    EXPECT_OFFSET(SensorInfo, state.led.ledStateText, 200);
    EXPECT_OFFSET(SensorInfo, state.led.ledFaultStateText, 224);
    EXPECT_OFFSET(SensorInfo, state.led.ledColorText, 248);
    EXPECT_OFFSET(SensorInfo, thirdText, 260);
    EXPECT_OFFSET(SensorInfo, thresholdTexts, 324);
    EXPECT_OFFSET(SensorInfo, thresholdTexts[5], 324 + 5 * 64);

    /* The description takes 708 bytes, the sensor data record 64 and the number 1. An odd size is
       possible only if no member asks for wider alignment, so in an array the second entry starts
       at 773, with no gap after the first. */
    EXPECT_SIZE(SensorCacheEntry, 773);
    EXPECT_OFFSET(SensorCacheEntry, sdr, 708);
    EXPECT_OFFSET(SensorCacheEntry, sensorNumber, 772);

    EXPECT_SIZE(PsuStatusRecord, 201);
    EXPECT_OFFSET(PsuStatusRecord, supported, 0);
    EXPECT_OFFSET(PsuStatusRecord, fruDeviceId, 1);
    EXPECT_OFFSET(PsuStatusRecord, instance, 2);
    EXPECT_OFFSET(PsuStatusRecord, powerState, 3);
    EXPECT_OFFSET(PsuStatusRecord, operState, 4);
    EXPECT_OFFSET(PsuStatusRecord, voltageState, 5);
    EXPECT_OFFSET(PsuStatusRecord, thermalState, 6);
    EXPECT_OFFSET(PsuStatusRecord, supplyThresholdState, 7);
    EXPECT_OFFSET(PsuStatusRecord, presenceState, 8);
    EXPECT_OFFSET(PsuStatusRecord, name, 9);
    /* Room for ten records of 201 bytes. */
    expectSize("GSENSOR_PSU_STATUS_RESPONSE_BYTES", GSENSOR_PSU_STATUS_RESPONSE_BYTES, 2010);

    /* The digits in the member names match the spacing: answer11_18 spans 8 bytes, from 9 to 17,
       and answer19_50 spans 32, from 82 to 114. */
    EXPECT_SIZE(PsuInventoryRecord, 178);
    EXPECT_OFFSET(PsuInventoryRecord, answer6, 0);
    EXPECT_OFFSET(PsuInventoryRecord, answer7_8, 1);
    EXPECT_OFFSET(PsuInventoryRecord, zero3, 3);
    EXPECT_OFFSET(PsuInventoryRecord, answer9_10, 5);
    EXPECT_OFFSET(PsuInventoryRecord, zero7, 7);
    EXPECT_OFFSET(PsuInventoryRecord, answer11_18, 9);
    EXPECT_OFFSET(PsuInventoryRecord, zero17, 17);
    EXPECT_OFFSET(PsuInventoryRecord, name, 18);
    EXPECT_OFFSET(PsuInventoryRecord, answer19_50, 82);
    EXPECT_OFFSET(PsuInventoryRecord, zero114, 114);
    /* Room for eight records of 178 bytes. */
    expectSize("GSENSOR_PSU_INVENTORY_RESPONSE_BYTES", GSENSOR_PSU_INVENTORY_RESPONSE_BYTES, 1424);

    EXPECT_SIZE(FanStatusRecord, 136);
    EXPECT_OFFSET(FanStatusRecord, id, 0);
    EXPECT_OFFSET(FanStatusRecord, flag, 1);
    EXPECT_OFFSET(FanStatusRecord, numberOfFans, 2);
    EXPECT_OFFSET(FanStatusRecord, presenceState, 3);
    EXPECT_OFFSET(FanStatusRecord, operState, 4);
    EXPECT_OFFSET(FanStatusRecord, voltageState, 5);
    EXPECT_OFFSET(FanStatusRecord, powerState, 6);
    EXPECT_OFFSET(FanStatusRecord, thermalState, 7);
    EXPECT_OFFSET(FanStatusRecord, vendor, 8);
    EXPECT_OFFSET(FanStatusRecord, mfgTime, 104);
    /* Room for ten records of 136 bytes; the fan steps in the argument fuzzer are handed a block
       of this size. */
    expectSize("GSENSOR_FAN_RESPONSE_BYTES", GSENSOR_FAN_RESPONSE_BYTES, 1360);

    /* The single byte in front puts the wider fields at odd offsets, such as currentPower at 1 and
       timestamp at 9. Default alignment would insert gaps here, so these offsets hold only for a
       packed record. */
    EXPECT_SIZE(PowerReadingRecord, 18);
    EXPECT_OFFSET(PowerReadingRecord, currentPower, 1);
    EXPECT_OFFSET(PowerReadingRecord, minimumPower, 3);
    EXPECT_OFFSET(PowerReadingRecord, maximumPower, 5);
    EXPECT_OFFSET(PowerReadingRecord, averagePower, 7);
    EXPECT_OFFSET(PowerReadingRecord, timestamp, 9);
    EXPECT_OFFSET(PowerReadingRecord, reportingPeriod, 13);
    EXPECT_OFFSET(PowerReadingRecord, readingState, 17);

    /* correctionTime spans four bytes, from 4 to 8, and samplingPeriod takes the last two of the
       ten. */
    EXPECT_SIZE(PowerLimitRecord, 10);
    EXPECT_OFFSET(PowerLimitRecord, exceptionActions, 1);
    EXPECT_OFFSET(PowerLimitRecord, powerLimit, 2);
    EXPECT_OFFSET(PowerLimitRecord, correctionTime, 4);
    EXPECT_OFFSET(PowerLimitRecord, samplingPeriod, 8);

    EXPECT_SIZE(DimmMapEntry, 68);
    EXPECT_OFFSET(DimmMapEntry, id, 0);
    EXPECT_OFFSET(DimmMapEntry, slotName, 4);
    EXPECT_OFFSET(DimmMapEntry, sensorName, 36);

    EXPECT_SIZE(PresentStateEntry, 40);
    EXPECT_OFFSET(PresentStateEntry, id, 0);
    EXPECT_OFFSET(PresentStateEntry, sensorIndex, 4);
    EXPECT_OFFSET(PresentStateEntry, name, 8);

    /* A 4-byte id, 64 bytes of reading and 32 bytes of name add up to 100. */
    EXPECT_SIZE(StatRecord, 100);
    EXPECT_OFFSET(StatRecord, id, 0);
    EXPECT_OFFSET(StatRecord, reading, 4);
    EXPECT_OFFSET(StatRecord, name, 68);

    /* Three pointers with no closing slot; checkProviderTable compares their contents in this same
       order. */
    EXPECT_SIZE(CacheFunctionTable, 3 * ptr);
    EXPECT_OFFSET(CacheFunctionTable, dimm, 0);
    EXPECT_OFFSET(CacheFunctionTable, processor, ptr);
    EXPECT_OFFSET(CacheFunctionTable, motherboard, 2 * ptr);

    EXPECT_SIZE(SensorFuncEntry, 64 + ptr);
    EXPECT_OFFSET(SensorFuncEntry, sensorName, 0);
    EXPECT_OFFSET(SensorFuncEntry, accumulate, 64);

    /* Two groups, each with its values ahead of its texts: three 4-byte values and three 16-byte
       texts end at 60, then five values and five texts run to 60 + 20 + 80 = 160. */
    EXPECT_SIZE(MotherboardReadings, 160);
    EXPECT_OFFSET(MotherboardReadings, powerValue, 0);
    EXPECT_OFFSET(MotherboardReadings, currentValue, 4);
    EXPECT_OFFSET(MotherboardReadings, voltageValue, 8);
    EXPECT_OFFSET(MotherboardReadings, powerText, 12);
    EXPECT_OFFSET(MotherboardReadings, currentText, 28);
    EXPECT_OFFSET(MotherboardReadings, voltageText, 44);
    EXPECT_OFFSET(MotherboardReadings, ambientValue, 60);
    EXPECT_OFFSET(MotherboardReadings, frontValue, 64);
    EXPECT_OFFSET(MotherboardReadings, iohub1Value, 68);
    EXPECT_OFFSET(MotherboardReadings, iohub2Value, 72);
    EXPECT_OFFSET(MotherboardReadings, rearValue, 76);
    EXPECT_OFFSET(MotherboardReadings, ambientText, 80);
    EXPECT_OFFSET(MotherboardReadings, frontText, 96);
    EXPECT_OFFSET(MotherboardReadings, iohub1Text, 112);
    EXPECT_OFFSET(MotherboardReadings, iohub2Text, 128);
    EXPECT_OFFSET(MotherboardReadings, rearText, 144);

    /* Eight texts of 16 bytes each, without the numeric values that MotherboardReadings keeps
       beside them. */
    EXPECT_SIZE(MotherboardStatRecord, 128);
    EXPECT_OFFSET(MotherboardStatRecord, consumedPower, 0);
    EXPECT_OFFSET(MotherboardStatRecord, outputCurrent, 16);
    EXPECT_OFFSET(MotherboardStatRecord, outputVoltage, 32);
    EXPECT_OFFSET(MotherboardStatRecord, ambientTemp, 48);
    EXPECT_OFFSET(MotherboardStatRecord, frontTemp, 64);
    EXPECT_OFFSET(MotherboardStatRecord, iohub1Temp, 80);
    EXPECT_OFFSET(MotherboardStatRecord, iohub2Temp, 96);
    EXPECT_OFFSET(MotherboardStatRecord, rearTemp, 112);

    expectSize("GSENSOR_ALARM_RESPONSE_BYTES", GSENSOR_ALARM_RESPONSE_BYTES, 45312);

    /* Three 4-byte fields and two reserved bytes. Fourteen is not a multiple of four, so the
       fields cannot be naturally aligned integers; GetSELFullSensorInfo fills them bytewise with
       putLe32. */
    EXPECT_SIZE(SelFullnessRecord, 14);
    EXPECT_OFFSET(SelFullnessRecord, sensorNumber, 0);
    EXPECT_OFFSET(SelFullnessRecord, severity, 4);
    EXPECT_OFFSET(SelFullnessRecord, value, 8);
    EXPECT_OFFSET(SelFullnessRecord, reserved, 12);

    /* drives has 33 elements of four bytes: the last, drives[32], starts at 4 + 32 * 4 = 132 and
       ends the record at 136. */
    EXPECT_SIZE(DriveStatusRecord, 136);
    EXPECT_OFFSET(DriveStatusRecord, highestDrive, 0);
    EXPECT_OFFSET(DriveStatusRecord, drives, 4);
    EXPECT_OFFSET(DriveStatusRecord, drives[32], 132);

    EXPECT_SIZE(LedSensorRecord, 257);
    EXPECT_OFFSET(LedSensorRecord, sensorNumber, 0);
    EXPECT_OFFSET(LedSensorRecord, name, 1);
    EXPECT_OFFSET(LedSensorRecord, faultStateText, 65);
    EXPECT_OFFSET(LedSensorRecord, colorText, 129);
    EXPECT_OFFSET(LedSensorRecord, stateText, 193);
    /* Room for 64 records of 257 bytes, each one a number byte followed by four texts of 64. */
    expectSize("GSENSOR_LED_LIST_BYTES", GSENSOR_LED_LIST_BYTES, 16448);
}

/* Exported objects and the size the header gives them. */
struct ExportedObject {
    const char *name;
    size_t size;
};

/* Compares the sizes this C build computes with those stored in the library's own symbol table, so
   a library built from a different header shows up even though the program links and runs. */
static void checkExportedObjects(void) {
    /* An array's size is its element count times its record size, so a changed count is noticed as
       well as a changed record. An object newly exported by the library is checked only once it
       has a row here. */
    const struct ExportedObject objects[] = {
        {"TotalNumberOfSdrs", sizeof(TotalNumberOfSdrs)},
        {"totalcount", sizeof(totalcount)},
        {"sdrCacheTable", GSENSOR_SDR_CACHE_SLOTS * sizeof(SdrCacheEntry)},
        {"gw_numberOfSdrs", sizeof(gw_numberOfSdrs)},
        {"oemrecord", sizeof(oemrecord)},
        {"crecord", sizeof(crecord)},
        {"entity_record", sizeof(entity_record)},
        {"mgmt_record", sizeof(mgmt_record)},
        {"fru_record", sizeof(fru_record)},
        {"frecord", sizeof(frecord)},
        {"CSSDSensorAPIList", sizeof(CSSDSensorAPITable)},
        {"G_CSSDSensorAPIAttach", sizeof(G_CSSDSensorAPIAttach)},
        {"activeTable", GSENSOR_MAX_ACTIVE_SENSORS * sizeof(ActiveSensorEntry)},
        {"activeSensorTable", GSENSOR_MAX_ACTIVE_SENSORS * sizeof(SensorCacheEntry)},
        {"activeSensors", sizeof(activeSensors)},
        {"G_ulActiveTblChanged", sizeof(G_ulActiveTblChanged)},
        {"dimmMap", GSENSOR_DIMM_MAP_ROWS * sizeof(DimmMapEntry)},
        {"dimmMap_cnt", sizeof(dimmMap_cnt)},
        {"cacheFunction", sizeof(CacheFunctionTable)},
        {"gDimmPresentStateArr", sizeof(gDimmPresentStateArr)},
        {"gDimmPresentStateArrCnt", sizeof(gDimmPresentStateArrCnt)},
        {"gDimmPresentCacheFlag", sizeof(gDimmPresentCacheFlag)},
        {"gProcessorPresentStateArr", sizeof(gProcessorPresentStateArr)},
        {"gProcessorPresentCacheFlag", sizeof(gProcessorPresentCacheFlag)},
        {"sensorFuncTable", GSENSOR_SENSOR_FUNC_ROWS * sizeof(SensorFuncEntry)},
        {"sensorFuncTable_cnt", sizeof(sensorFuncTable_cnt)},
        {"gMotherboardPresentStateArr", sizeof(gMotherboardPresentStateArr)},
        {"gMotherboardPresentCacheFlag", sizeof(gMotherboardPresentCacheFlag)},
    };
    size_t i;
    for (i = 0; i < sizeof(objects) / sizeof(objects[0]); ++i) {
        Dl_info info;
        /* Reset for each object, so that an entry found for the previous one cannot pass for this
           one. */
        const ElfW(Sym) *sym = NULL;
        void *address = dlsym(RTLD_DEFAULT, objects[i].name);
        if (address == NULL) {
            /* The symbol table test tells whether it ought to exist yet. */
            printf("skip %s: not exported\n", objects[i].name);
            /* A skipped object counts neither as a check nor as a failure. */
            continue;
        }
        /* dladdr1 returns 0 on failure, and even on success it may find no matching symbol and
           leave sym NULL. Both cases must stop here, because st_size is read through sym below. */
        if (dladdr1(address, &info, (void **)&sym, RTLD_DL_SYMENT) == 0 || sym == NULL) {
            printf("FAIL %s: no symbol entry\n", objects[i].name);
            ++failures;
            continue;
        }
#ifdef GSENSOR_ABI_PADDED_GLOBALS
        /* clang's AddressSanitizer counts a global's redzone in its symbol size. */
        if ((size_t)sym->st_size >= objects[i].size)
            continue;
#endif
        /* st_size is the object's size in bytes as recorded when the library was linked. */
        expectSize(objects[i].name, (size_t)sym->st_size, objects[i].size);
    }
}

/* The callback table must hold the exported callbacks, in header order, and
 * end in NULL. Slots are read as bytes so that no function pointer has to pass
 * through an object pointer. */
static void checkCallbackTable(void) {
    /* The position in this list is the slot number, so the order has to follow the initializer of
       CSSDSensorAPIList. Swapping two callbacks of the same signature would still compile; only
       this comparison notices it. */
    static const char *const slots[] = {"GetFirstSDR",           "GetNextSDR",
                                        "GetSensorReading",      "GetSensorThresholds",
                                        "GetPresentSensorCount", "GetPresentSensorNumber"};
    const unsigned char *table = dlsym(RTLD_DEFAULT, "CSSDSensorAPIList");
    size_t i;
    void *slot;
    if (table == NULL) {
        printf("skip CSSDSensorAPIList: not exported\n");
        return;
    }
    for (i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i) {
        void *expected = dlsym(RTLD_DEFAULT, slots[i]);
        /* With 8-byte pointers, slot 2 is read from bytes 16 to 23. */
        memcpy(&slot, table + i * sizeof(void *), sizeof slot);
        ++checks;
        /* A name that cannot be resolved fails by itself; otherwise a missing export would match
           an empty slot, as both are NULL. */
        if (expected == NULL || slot != expected) {
            printf("FAIL CSSDSensorAPIList slot %lu is not %s\n", (unsigned long)i, slots[i]);
            ++failures;
        }
    }
    /* The closing slot comes right after the six callbacks, so this index has to grow with the
       list above. */
    memcpy(&slot, table + 6 * sizeof(void *), sizeof slot);
    ++checks;
    if (slot != NULL) {
        printf("FAIL CSSDSensorAPIList does not end in NULL\n");
        ++failures;
    }
}

/* The provider table must hold the built-in providers, in header order. */
static void checkProviderTable(void) {
    /* As with the callbacks, the position here is the slot number. No closing NULL is looked for,
       because the table is exactly three pointers long. */
    static const char *const slots[] = {"dimmPresentCache", "processorPresentCache",
                                        "motherboardPresentCache"};
    const unsigned char *table = dlsym(RTLD_DEFAULT, "cacheFunction");
    size_t i;
    void *slot;
    if (table == NULL) {
        printf("skip cacheFunction: not exported\n");
        return;
    }
    for (i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i) {
        void *expected = dlsym(RTLD_DEFAULT, slots[i]);
        memcpy(&slot, table + i * sizeof(void *), sizeof slot);
        ++checks;
        if (expected == NULL || slot != expected) {
            printf("FAIL cacheFunction slot %lu is not %s\n", (unsigned long)i, slots[i]);
            ++failures;
        }
    }
}

/* The options of gsensor_vplatform_connect_lan: the size first, so that a later,
 * longer version of the structure can tell an older caller's; the defaults. */
static void checkLanOptions(void) {
    gsensor_vplatform_lan_options o;
    memset(&o, 0xA5, sizeof o);
    gsensor_vplatform_lan_options_init(&o);
    checks += 2;
    if (offsetof(gsensor_vplatform_lan_options, struct_size) != 0 || o.struct_size != sizeof o) {
        printf("FAIL gsensor_vplatform_lan_options.struct_size\n");
        ++failures;
    }
    if (o.host != NULL || o.port != 0 || o.user != NULL || o.password_file != NULL ||
        o.password_env != NULL || o.privilege != GSENSOR_VPLATFORM_PRIVILEGE_USER ||
        o.cipher_suite != 3 || o.allow_unauthenticated != 0 || o.timeout_ms != 5000 ||
        o.sdr_cache != 1) {
        printf("FAIL gsensor_vplatform_lan_options_init defaults\n");
        ++failures;
    }
}

int main(void) {
    /* Linked, not looked up: the link itself proves that the platform library
     * supplies every platform symbol that libgsensor calls. */
    const ActiveSensorEntry *volatile linked = activeTable;
    if (linked == NULL) {
        printf("FAIL activeTable has no address\n");
        return 1;
    }
    checkLayouts();
    checkExportedObjects();
    checkCallbackTable();
    checkProviderTable();
    checkLanOptions();
    printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
