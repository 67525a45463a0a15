/*
 * Builds the one shared object on the first call.
 */
#include "store/StoreNotices.h"

StoreNotices& StoreNotices::instance() {
    static StoreNotices notices;
    return notices;
}
