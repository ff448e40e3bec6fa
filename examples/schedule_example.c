/* Example program: uses only the public header and the shared library. */
#include <stdio.h>

#include <schedule.h>

int main(void) {
  printf("libschedule example\n");
  return 0;
}
