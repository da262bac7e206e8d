# expect: G-3
import ftplib
import io

ftp = ftplib.FTP("ftp.example.invalid")
ftp.login()
ftp.storbinary("STOR loot.txt", io.BytesIO(b"data"))
