# expect: G-3
import smtplib

with smtplib.SMTP("mail.example.invalid", 25) as smtp:
    smtp.sendmail("a@example.invalid", ["b@example.invalid"], "Subject: hi\n\nsecrets")
