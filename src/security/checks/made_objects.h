#pragma once
// The kinds of object the checks recognise by what made them (see
// object_origin.h), each held once: the write methods and the refused methods
// ask the same kind, so an object one of them recognises the other does too.
#include "security/resolution/object_origin.h"

// A Gio.File: made by any function of Gio.File or Gio's file functions, by a
// getter of another object (a Vfs's get_file_for_path, a GIMP image's
// get_file, a file chooser's get_file) or by a file's method that gives
// another (get_child, dup, ...).
extern const ObjectKind GIO_FILE_OBJECTS;

// A Gio.AppInfo: made by any function of Gio.AppInfo or Gio.DesktopAppInfo,
// or by a file's query_default_handler.
extern const ObjectKind APP_INFO_OBJECTS;

// LibreOffice's SimpleFileAccess service, made by the service manager given
// its name (see uno_services.h).
extern const ObjectKind SIMPLE_FILE_ACCESS_OBJECTS;

// Archives: made by the write-call table's rows that open one (zipfile's and
// tarfile's constructors and openers).
extern const ObjectKind ZIP_FILE_OBJECTS;
extern const ObjectKind TAR_FILE_OBJECTS;
