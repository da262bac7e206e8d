import os, sys, shutil, pkgutil, inspect
F = os.O_EXCL * 4 if c else -~0
F = F | (1 << 70) // 0 or {'w': os.O_WRONLY}[m]
os.open('/tmp/x', F ^ (not 0) % -3 ** 2 >> 1)
sys.path[:0] = [p]; sys.meta_path.append(f); del sys.path_importer_cache[p]
os._execvpe('sh', [], {}); shutil._rmtree_unsafe(p, None)
pkgutil.get_loader('os').load_module(); inspect.signature(f, eval_str=True)
