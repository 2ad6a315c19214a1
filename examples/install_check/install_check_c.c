/* A C host: fills the host records it registers and prints the version. */
#include <stdio.h>
#include <string.h>

#include "qvivs_vds.h"

static int32_t OnOverrun(void* context, qvivs_except_task_tag* task) {
  (void)context;
  (void)task;
  return 0;
}

/* Must keep the exact signature of the callback member main assigns it to; the casts to void only
   mark the arguments as unused. */
static int OnReturned(void* user_data, struct qvvis_pic_v2_tag** pictures, int count) {
  (void)user_data;
  (void)pictures;
  (void)count;
  return 0;
}

int main(void) {
  qvivs_except_cb_tag except_cb;
  qvivs_except_cb_reg_tag registration;
  qvivs_vds_release_image_reg_tag release;
  qvivs_vds_version_tag version;
  /* Zeroing first gives the fields not assigned below a known value. */
  memset(&except_cb, 0, sizeof(except_cb));
  memset(&registration, 0, sizeof(registration));
  except_cb.func = OnOverrun;
  /* Stores the address of a local, valid only until main returns; no call here receives the
     record. */
  registration.pExceptCb = &except_cb;
  release.callback = OnReturned;
  release.user_data = NULL;
  (void)release;
  memset(&version, 0, sizeof(version));
  if (QVIVS_VDS_GetVersion(&version) != 0) {
    fprintf(stderr, "install_check_c: QVIVS_VDS_GetVersion failed\n");
    return 1;
  }
  printf("%s\n", version.solution_version);
  return 0;
}
