<?xml version="1.0" encoding="UTF-8"?>
<!-- Shows a Lumafon message history file as a page: one block per message, newest last. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/Log">
    <html>
      <head>
        <meta charset="UTF-8"/>
        <title>历史记录</title>
        <style>
          body { font-family: "宋体", sans-serif; font-size: 9pt; margin: 6px; background: #ffffff; }
          .day { margin: 10px 0 4px 0; padding: 2px 4px; background: #e8e8e8; color: #333333; font-weight: bold; }
          .head { padding-bottom: 2px; color: #545454; }
          .head .from { color: #0a5a9c; }
          .head .to { color: #7a7a7a; }
          .text { padding-left: 9px; padding-bottom: 4px; white-space: pre-wrap; word-break: break-all; }
        </style>
      </head>
      <body>
        <xsl:for-each select="Message">
          <xsl:if test="position() = 1 or @Date != preceding-sibling::Message[1]/@Date">
            <div class="day"><xsl:value-of select="@Date"/></div>
          </xsl:if>
          <div class="head">
            <span class="from"><xsl:value-of select="From/User/@FriendlyName"/></span>
            <xsl:text> → </xsl:text>
            <span class="to"><xsl:value-of select="To/User/@FriendlyName"/></span>
            <xsl:text>  </xsl:text>
            <xsl:value-of select="@Time"/>
          </div>
          <div class="text" style="{Text/@Style}"><xsl:value-of select="Text"/></div>
        </xsl:for-each>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
