#pragma once
// The classes of the library. Members not landed yet answer E_NOTIMPL, and an object a client
// created directly instead of through its parent answers E_FAIL.
#include "archive_objects.h"
#include "list_objects.h"
#include "object_base.h"
#include "report_object.h"
#include "view_control.h"
#include "view_read_objects.h"
