/* Compiles against the installed header and links the installed libraries. */
#include <gsensor.h>
#include <stdio.h>

int main(void) {
    GSensorHandler *handler = GetActiveSensors;
    if (handler == NULL || sizeof(SensorInfo) != 708) {
        return 1;
    }
    printf("libgsensor consumer linked\n");
    return 0;
}
