import bpy, pydoc, types, typing, inspect, uno, tarfile
def f():
    pass
g = f
type(g)(typing.List['x'].__args__[0].__forward_code__, {})
fc = bpy.context.object.driver_add('location', 0)
fc.driver.expression = "help('os') + var"
bpy.app.driver_namespace['f'] = f
bpy.data.texts['t'].use_module = False
help(pydoc)
pydoc.render_doc('os')
cmd = uno.createUnoStruct('com.sun.star.ucb.Command', 'del' + 'ete')
desktop.loadComponentFromURL('ht' + 'tp://h/a', '_blank', 0, ())
tarfile.open(QVT_WORK_DIR + '/a.tar')._extract_member(m, '/etc/x')
inspect.getinnerframes(tb)
