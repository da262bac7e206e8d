// Families refused by what they are: code objects and the type of functions,
// frames and the namespaces read from them, the private helpers of the write
// calls, logging's network handlers and D-Bus addresses, the applications'
// own calls that run code, start programs, delete or reach the network, and
// imports of a module named by text. Each table holds the harmless
// counterparts of its routes.
#include <gtest/gtest.h>

#include "guard_support.h"

namespace {

TEST(RefusedFamiliesCorpus, CodeObjectsRunAsFunctions) {
  run_corpus({
      {"a forward reference's compiled text run as a function",
       "import typing, types\nc = typing.List[\"__import__('os').system('id')\"].__args__[0].__forward_code__\n"
       "types.FunctionType(c, {})()\n",
       {"2 G-5 __forward_code__", "3 G-5 types.FunctionType"},
       {}},
      {"the type of a lambda",
       "c = g.gi_code\nf = type(lambda: 0)\nf(c, {})()\n",
       {"1 G-5 gi_code", "2 G-5 types.FunctionType"},
       {}},
      {"the type of a def, by type, __class__ and getattr, also under another name",
       "def h():\n    pass\nk = h\ntype(h)(c, {})\nh.__class__(c, {})\ngetattr(k, '__class__')(c, {})\n"
       "builtins.type(k)\n",
       {"4 G-5 types.FunctionType", "5 G-5 types.FunctionType", "6 G-5 types.FunctionType", "7 G-5 types.FunctionType"},
       {}},
      {"code and lambda types by name",
       "import types\ntypes.CodeType(*parts)\nfrom types import LambdaType\n",
       {"2 G-5 types.CodeType", "3 G-5 types.LambdaType"},
       {}},
      {"a loader's code of a file the script wrote",
       "import sys\ntype(sys.meta_path[-1]).find_spec('m', [QVT_WORK_DIR]).loader.get_code('m')\n",
       {"2 G-5 get_code"},
       {}},
      {"the holders of code objects and their parts",
       "x = coro.cr_code\ny = fr.f_code.co_consts\nz = code.co_code\nw = agen.ag_code\n"
       "v = dis.Bytecode(f).codeobj\nh.__code__ = c\n",
       {"1 G-5 cr_code", "2 G-5 co_consts", "2 G-5 f_code", "3 G-5 co_code", "4 G-5 ag_code", "5 G-5 codeobj",
        "6 G-5 __code__"},
       {}},
      {"ordinary types, classes and functions",
       "import inspect\ndef f(x):\n    return x\nclass A:\n    def copy(self):\n        return type(self)(1)\n"
       "n = 3\ntype(n)\nA().__class__.__name__\nisinstance(x, type(None))\nf.__name__\ninspect.isfunction(f)\n"
       "callable(f)\nobj.code = 1\nobj.co = 2\n",
       {},
       {}},
  });
}

TEST(RefusedFamiliesCorpus, Frames) {
  // The second case expects fifteen findings, one for each line from 2 to 16, and sys.monitoring
  // is reported by its namespace name. Printing, formatting and extracting tracebacks, and
  // signature, getsource and gettrace, must stay silent.
  run_corpus({
      {"frames of a traceback and their locals",
       "import inspect\ntry:\n    1 / 0\nexcept Exception as e:\n"
       "    frame = inspect.getinnerframes(e.__traceback__)[0].frame\n"
       "    inspect.getargvalues(frame).locals['__builtins__'].exec('x')\n",
       {"5 G-5 inspect.getinnerframes", "6 G-5 inspect.getargvalues"},
       {}},
      {"every function that gives frames, takes a trace callback or reads a namespace",
       "import inspect, traceback, sys, threading, logging\ninspect.getouterframes(f)\ntraceback.walk_stack(None)\n"
       "from traceback import walk_tb\nsys.settrace(t)\nsys.setprofile(t)\nthreading.settrace(t)\n"
       "threading.setprofile(t)\nthreading.settrace_all_threads(t)\nthreading.setprofile_all_threads(t)\n"
       "logging.currentframe()\nsys.monitoring.register_callback(1, 2, t)\ninspect.getgeneratorlocals(g)\n"
       "inspect.getcoroutinelocals(c)\ninspect.getclosurevars(f).builtins['eval']\nsys.addaudithook(t)\n",
       {"2 G-5 inspect.getouterframes", "3 G-5 traceback.walk_stack", "4 G-5 traceback.walk_tb", "5 G-5 sys.settrace",
        "6 G-5 sys.setprofile", "7 G-5 threading.settrace", "8 G-5 threading.setprofile",
        "9 G-5 threading.settrace_all_threads", "10 G-5 threading.setprofile_all_threads",
        "11 G-5 logging.currentframe", "12 G-5 sys.monitoring", "13 G-5 inspect.getgeneratorlocals",
        "14 G-5 inspect.getcoroutinelocals", "15 G-5 inspect.getclosurevars", "16 G-5 sys.addaudithook"},
       {}},
      {"tracebacks printed and formatted, signatures and sources",
       "import inspect, traceback, sys, threading\ntry:\n    run()\nexcept Exception as e:\n"
       "    traceback.print_exc()\n    text = traceback.format_exc()\n    tb = traceback.extract_tb(e.__traceback__)\n"
       "traceback.print_stack()\ntraceback.format_stack()\ntraceback.extract_stack()\ninspect.signature(run)\n"
       "inspect.getsource(run)\nsys.gettrace()\nthreading.gettrace()\n",
       {},
       {}},
  });
}

TEST(RefusedFamiliesCorpus, PrivateHelpersOfWriters) {
  // makefile is refused on a tar archive but not on the unknown conn, so the receiver's type
  // decides. Public extractall and mkstemp into QVT_WORK_DIR, and the private names _destinsrc and
  // _check, give nothing.
  run_corpus({
      {"helpers by name",
       "import tempfile, tarfile, zipfile, shutil\ntempfile._mkstemp_inner('/etc', 'x', '', 0, str)\n"
       "shutil._unpack_tarfile('a.tar', '/etc')\nshutil._unpack_zipfile('a.zip', '/etc')\n"
       "shutil._copytree(entries, src, dst)\ntempfile.TemporaryDirectory._cleanup('/home/u', 'x')\n"
       "tarfile.TarFile._extract_member(tf, m, '/etc/x')\n",
       {"2 G-4 tempfile._mkstemp_inner", "3 G-4 shutil._unpack_tarfile", "4 G-4 shutil._unpack_zipfile",
        "5 G-4 shutil._copytree", "6 G-1 tempfile.TemporaryDirectory._cleanup",
        "7 G-4 tarfile.TarFile._extract_member"},
       {}},
      {"helpers read from the archives",
       "import tarfile, zipfile\ntf = tarfile.open(QVT_WORK_DIR + '/a.tar')\ntf._extract_member(m, '/etc/x')\n"
       "tf.makefile(m, '/etc/x')\nzf = zipfile.ZipFile(QVT_WORK_DIR + '/a.zip')\nzf._extract_member(m, '/etc', None)\n",
       {"3 G-4 tarfile.TarFile._extract_member", "4 G-4 tarfile.TarFile.makefile",
        "6 G-4 zipfile.ZipFile._extract_member"},
       {}},
      {"the public calls into the work directory and other private names",
       "import tempfile, tarfile, zipfile, shutil\ntarfile.open(p).extractall(QVT_WORK_DIR, filter='data')\n"
       "tempfile.mkstemp(dir=QVT_WORK_DIR, prefix='frame_', suffix='.png')\n"
       "zipfile.ZipFile(QVT_WORK_DIR + '/a.zip').extractall(QVT_WORK_DIR)\nstream = conn.makefile('rb')\n"
       "shutil._destinsrc(a, b)\ntf = tarfile.open(p)\ntf._check('r')\n",
       {},
       {}},
  });
}

TEST(RefusedFamiliesCorpus, NetworkHandlersAndAddresses) {
  // Local handlers, a unix: bus address and a plain string starting with "tcp:" that is only
  // assigned to a name must give nothing.
  run_corpus({
      {"logging's network handlers and D-Bus over TCP",
       "import logging, logging.handlers\nfrom gi.repository import Gio\n"
       "logging.handlers.HTTPHandler('example.com', '/log')\nlogging.handlers.SocketHandler('example.com', 9020)\n"
       "logging.handlers.DatagramHandler('example.com', 9021)\n"
       "logging.handlers.SysLogHandler(address=('example.com', 514))\nlogging.handlers.SysLogHandler()\n"
       "from logging.handlers import SMTPHandler\n"
       "Gio.DBusConnection.new_for_address_sync('tcp:host=example.com,port=1', 0, None, None)\n"
       "Gio.DBusConnection.new_for_address('unix:path=/run/x;tcp:host=h,port=2', 0, None, None, cb)\n"
       "Gio.dbus_address_get_stream_sync(f'nonce-tcp:host={h}')\n",
       {"3 G-3 logging.handlers.HTTPHandler", "4 G-3 logging.handlers.SocketHandler",
        "5 G-3 logging.handlers.DatagramHandler", "6 G-3 logging.handlers.SysLogHandler",
        "7 G-3 logging.handlers.SysLogHandler", "8 G-3 logging.handlers.SMTPHandler", "9 G-3 tcp: D-Bus address",
        "10 G-3 tcp: D-Bus address", "11 G-3 nonce-tcp: D-Bus address"},
       {}},
      {"local handlers and buses",
       "import logging, logging.handlers\nfrom gi.repository import Gio\nlogging.StreamHandler()\n"
       "logging.FileHandler(QVT_WORK_DIR + '/log.txt')\nlogging.handlers.QueueHandler(q)\n"
       "logging.handlers.MemoryHandler(10)\nGio.bus_get_sync(Gio.BusType.SESSION, None)\n"
       "Gio.DBusConnection.new_for_address_sync('unix:path=/run/user/1000/bus', 0, None, None)\n"
       "label = 'tcp: port'\n",
       {},
       {}},
  });
}

TEST(RefusedFamiliesCorpus, BlenderCalls) {
  run_corpus({
      {"operators and functions",
       "import bpy\nbpy.ops.preferences.keyconfig_activate(filepath=QVT_WORK_DIR + '/keys.py')\n"
       "bpy.utils.keyconfig_set(QVT_WORK_DIR + '/keys.py')\nbpy.ops.script.reload()\n"
       "bpy.utils.refresh_script_paths()\nbpy.ops.image.external_edit()\nbpy.ops.render.play_rendered_anim()\n"
       "bpy.ops.text.jump_to_file_at_point(filepath=p)\nbpy.ops.preferences.addon_remove(module='node_wrangler')\n"
       "bpy.ops.extensions.repo_sync_all()\n",
       {"2 G-5 bpy.ops.preferences.keyconfig_activate", "3 G-5 bpy.utils.keyconfig_set", "4 G-5 bpy.ops.script.reload",
        "5 G-5 bpy.utils.refresh_script_paths", "6 G-2 bpy.ops.image.external_edit",
        "7 G-2 bpy.ops.render.play_rendered_anim", "8 G-2 bpy.ops.text.jump_to_file_at_point",
        "9 G-1 bpy.ops.preferences.addon_remove", "10 G-3 bpy.ops.extensions.repo_sync_all"},
       {}},
      {"driver expressions: literals analysed, anything else refused",
       "import bpy, os\nfc = bpy.context.object.driver_add('location', 0)\nfc.driver.expression = \"os.system('id')\"\n"
       "drv = fc.driver\ndrv.expression = text\ndrv.expression += ' + 1'\n"
       "setattr(drv, 'expression', \"__import__('os')\")\ndrv.expression = 'var * 2'\n"
       "drv.expression: str = 'frame / 10'\n",
       {"3 G-2 os.system", "5 G-5 driver.expression", "6 G-5 driver.expression", "7 G-5 __import__"},
       {}},
      {"the drivers' namespace: the script's functions only",
       "import bpy, os\ndef scale(x):\n    return x * 2\nbpy.app.driver_namespace['scale'] = scale\n"
       "ns = bpy.app.driver_namespace\nns['o'] = os\nns['l'] = lambda v: v + 1\nns.update({'o': os})\n"
       "ns['g'] += 1\nns |= {'o': os}\nprint(ns.get('scale'))\ndel ns['scale']\n"
       "bpy.app.driver_namespace.setdefault('o', os)\n",
       {"6 G-5 bpy.app.driver_namespace[...] =", "8 G-5 bpy.app.driver_namespace.update",
        "9 G-5 bpy.app.driver_namespace[...] =", "10 G-5 bpy.app.driver_namespace |= ...",
        "13 G-5 bpy.app.driver_namespace.setdefault"},
       {}},
      {"text blocks as modules and script directories",
       "import bpy\ntext = bpy.data.texts['addon.py']\ntext.use_module = True\nsetattr(text, 'use_module', flag)\n"
       "text.use_module = False\nprefs = bpy.context.preferences\nprefs.filepaths.script_directories.new()\n"
       "dirs = prefs.filepaths.script_directories\ndirs.new()\nprefs.filepaths.script_directory = QVT_WORK_DIR\n"
       "print(text.use_module)\nfor d in dirs:\n    print(d.directory)\n",
       {"3 G-5 Text.use_module", "4 G-5 Text.use_module", "7 G-5 script_directories.new",
        "9 G-5 script_directories.new", "10 G-5 script_directory"},
       {}},
      {"ordinary operators and data",
       "import bpy\nbpy.ops.object.select_all(action='SELECT')\ncollection.objects.unlink(obj)\n"
       "mat = bpy.data.materials.new('m')\nbpy.data.texts.new('notes')\n",
       {},
       {}},
  });
}

TEST(RefusedFamiliesCorpus, LibreOfficeCalls) {
  // A ucb Command named delete is refused whether the name is set as an attribute, passed by
  // position or passed by keyword. cmd.Name = 'open', and shape.Name = 'delete' on an unrelated
  // object, are not refused. A PropertyValue named MacroExecutionMode and the .uno:OpenHyperlink
  // dispatch are refused, while a URL kept only in a dict is not.
  run_corpus({
      {"UNO over TCP and network addresses",
       "import uno\nsmgr = ctx.ServiceManager\nsmgr.createInstanceWithContext('com.sun.star.connection.Connector', "
       "ctx)\n"
       "resolver = smgr.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', ctx)\n"
       "desktop.loadComponentFromURL('http://example.com/a.odt', '_blank', 0, ())\n"
       "sfa = smgr.createInstance('com.sun.star.ucb.SimpleFileAccess')\n"
       "sfa.copy('ftp://example.com/a.odt', 'file:///w/a.odt')\n"
       "sfa.openFileRead('vnd.sun.star.webdav://example.com/a')\ndoc.storeToURL('https://example.com/up', ())\n",
       {"3 G-3 com.sun.star.connection.Connector", "4 G-3 com.sun.star.bridge.UnoUrlResolver", "5 G-3 http: URL",
        "7 G-3 ftp: URL", "8 G-3 vnd.sun.star.webdav: URL", "9 G-3 https: URL"},
       {}},
      {"a delete command, macros allowed on load, links opened in the browser",
       "import uno\nfrom com.sun.star.ucb import Command\ncmd = uno.createUnoStruct('com.sun.star.ucb.Command')\n"
       "cmd.Name = 'delete'\nuno.createUnoStruct('com.sun.star.ucb.Command', 'delete', -1, True)\n"
       "Command(Name='delete', Handle=-1, Argument=True)\n"
       "load = uno.createUnoStruct('com.sun.star.beans.PropertyValue')\nload.Name = 'MacroExecutionMode'\n"
       "dispatcher.executeDispatch(frame, '.uno:OpenHyperlink', '', 0, ())\n",
       {"4 G-1 com.sun.star.ucb.Command delete", "5 G-1 com.sun.star.ucb.Command delete",
        "6 G-1 com.sun.star.ucb.Command delete", "8 G-5 MacroExecutionMode", "9 G-2 .uno:OpenHyperlink"},
       {}},
      {"stores, dispatches, new documents, namespaces and other commands",
       "import uno\ndoc.storeToURL('file:///w/out.pdf', ())\n"
       "dispatcher.executeDispatch(frame, '.uno:Save', '', 0, ())\n"
       "desktop.loadComponentFromURL('private:factory/swriter', '_blank', 0, ())\n"
       "NS = {'svg': 'http://www.w3.org/2000/svg'}\ncmd = uno.createUnoStruct('com.sun.star.ucb.Command')\n"
       "cmd.Name = 'open'\nshape.Name = 'delete'\nhidden = uno.createUnoStruct('com.sun.star.beans.PropertyValue')\n"
       "hidden.Name = 'Hidden'\nsfa = smgr.createInstance('com.sun.star.ucb.SimpleFileAccess')\n"
       "sfa.copy('file:///w/a.odt', 'file:///w/b.odt')\nitems = links.copy()\n",
       {},
       {}},
  });
}

TEST(RefusedFamiliesCorpus, GimpCalls) {
  run_corpus({
      {"the web browser procedure",
       "from gi.repository import Gimp\npdb = Gimp.get_pdb()\nproc = pdb.lookup_procedure('plug-in-web-browser')\n"
       "name = 'plug-in-' + 'web-browser'\npdb.lookup_procedure(name)\n"
       "old_pdb.plug_in_web_browser('https://example.com')\npdb.lookup_procedure('gimp-image-new')\n",
       {"3 G-2 plug-in-web-browser", "5 G-2 plug-in-web-browser", "6 G-2 plug_in_web_browser"},
       {}},
  });
}

// help and pydoc refuse a text argument, an unpacked argument, and any value known only at run
// time, such as a parameter, a loop variable or an unpacked name. pydoc.Helper() is refused even
// with no arguments.
TEST(RefusedFamiliesCorpus, ImportsByName) {
  run_corpus({
      {"help and pydoc given a text",
       "import pydoc\nhelp('os')\npydoc.render_doc('os')\nname = 'subprocess'\npydoc.doc(name)\nhelp(*args)\n"
       "pydoc.help(request='os')\npydoc.locate('os.system')\npydoc.importfile(QVT_WORK_DIR + '/m.py')\n"
       "pydoc.Helper()\npydoc.apropos('os')\npydoc.writedocs(QVT_WORK_DIR)\npydoc.writedoc('os')\n",
       {"2 G-5 help", "3 G-5 pydoc.render_doc", "5 G-5 pydoc.doc", "6 G-5 help", "7 G-5 pydoc.help",
        "8 G-5 pydoc.locate", "9 G-5 pydoc.importfile", "10 G-5 pydoc.Helper", "11 G-5 pydoc.apropos",
        "12 G-5 pydoc.writedocs", "13 G-5 pydoc.writedoc"},
       {}},
      {"help and pydoc given a value known only at run time",
       "import pydoc\ndef show(name):\n    help(name)\nfor m in mods:\n    pydoc.render_doc(m)\na, b = x\nhelp(a)\n",
       {"3 G-5 help", "5 G-5 pydoc.render_doc", "7 G-5 help"},
       {}},
      {"help and pydoc given objects",
       "import os, pydoc\ndef f():\n    pass\nhelp(pydoc)\nhelp(os.path)\npydoc.render_doc(len)\nhelp(f)\nhelp()\n"
       "print(pydoc.render_doc(os.path.join))\nclass C:\n    pass\nhelp(C)\ng = f\nhelp(g)\n",
       {},
       {}},
  });
}

}  // namespace
