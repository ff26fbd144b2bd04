// Names and version of the product, one place for the effect's answers and
// the Windows version resource (so: preprocessor definitions only).
#pragma once

#define ENSEMBLIX_PRODUCT_NAME "Ensemblix"
#define ENSEMBLIX_VENDOR_NAME "Brightwater Sound Works"
#define ENSEMBLIX_DESCRIPTION "Ensemblix ensemble effect, VST 2.4"
#define ENSEMBLIX_VERSION_TEXT "1.1.3"
#define ENSEMBLIX_VERSION_PARTS 1, 1, 3, 0  // file and product version
#define ENSEMBLIX_VENDOR_VERSION 1130      // what the effect reports to the host
