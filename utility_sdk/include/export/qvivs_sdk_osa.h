// The operating-system layer of the utility SDK.
#pragma once

#include "qvivs_sdk_osa_atomic.h"
#include "qvivs_sdk_osa_mutex.h"
#include "qvivs_sdk_osa_que.h"
#include "qvivs_sdk_osa_sem.h"
#include "qvivs_sdk_osa_system.h"
#include "qvivs_sdk_osa_thr.h"
#include "qvivs_sdk_osa_time.h"
